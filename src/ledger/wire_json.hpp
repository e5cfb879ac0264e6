// Reading and writing the wire types as JSON, driven by each type's Fields list.
//
// Reading: members the type does not list are ignored; a missing member or a JSON null leaves the
// zero value; any other value of the wrong JSON type, an integer that does not fit 64 bits and a
// time that is not RFC 3339 are errors naming the member ("Attestation.signers[1].identity").
// Writing: members in the listed order, OmitEmpty members left out when empty, times in RFC 3339
// with fractional seconds only when non-zero (the zero time is 0001-01-01T00:00:00Z), zoned times
// in the offset they were read with.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ledger/wire_field.hpp"
#include "util/error.hpp"
#include "util/json_output.hpp"
#include "util/time.hpp"

namespace tessaline::ledger {

namespace wire {

// Thrown inside this header's readers only; DecodeObject and DecodeList turn it into an Error.
struct DecodeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
concept Record = requires {
  T::fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class V>
struct is_map<std::map<std::string, V>> : std::true_type {};

std::string Describe(const nlohmann::json& value);
[[noreturn]] void FailType(const std::string& where, std::string_view want,
                           const nlohmann::json& value);

void ReadValue(const nlohmann::json& value, const std::string& where, std::string& out);
void ReadValue(const nlohmann::json& value, const std::string& where, bool& out);
void ReadValue(const nlohmann::json& value, const std::string& where, int64_t& out);
void ReadValue(const nlohmann::json& value, const std::string& where, double& out);
void ReadValue(const nlohmann::json& value, const std::string& where, util::Timestamp& out);
void ReadValue(const nlohmann::json& value, const std::string& where, util::ZonedTimestamp& out);

nlohmann::ordered_json WriteValue(const std::string& value);
nlohmann::ordered_json WriteValue(bool value);
nlohmann::ordered_json WriteValue(int64_t value);
nlohmann::ordered_json WriteValue(double value);
nlohmann::ordered_json WriteValue(const util::Timestamp& value);
nlohmann::ordered_json WriteValue(const util::ZonedTimestamp& value);

template <Record T>
void ReadValue(const nlohmann::json& value, const std::string& where, T& out);
template <Record T>
nlohmann::ordered_json WriteValue(const T& value);

template <class T>
void ReadValue(const nlohmann::json& value, const std::string& where, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return;
  }
  T inner{};
  ReadValue(value, where, inner);
  out = std::move(inner);
}

template <class T>
void ReadValue(const nlohmann::json& value, const std::string& where, std::vector<T>& out) {
  out.clear();
  if (value.is_null()) return;
  if (!value.is_array()) FailType(where, "a list", value);
  out.reserve(value.size());
  size_t index = 0;
  for (const auto& item : value) {
    T element{};
    if (!item.is_null()) ReadValue(item, where + "[" + std::to_string(index) + "]", element);
    out.push_back(std::move(element));
    ++index;
  }
}

template <class V>
void ReadValue(const nlohmann::json& value, const std::string& where,
               std::map<std::string, V>& out) {
  out.clear();
  if (value.is_null()) return;
  if (!value.is_object()) FailType(where, "an object", value);
  for (const auto& [key, item] : value.items()) {
    V element{};
    if (!item.is_null()) ReadValue(item, where + "." + key, element);
    out.emplace(key, std::move(element));
  }
}

template <Record T>
void ReadValue(const nlohmann::json& value, const std::string& where, T& out) {
  out = T{};
  if (value.is_null()) return;
  if (!value.is_object()) FailType(where, "an object", value);
  std::apply(
      [&](const auto&... fields) {
        auto read_field = [&](const auto& f) {
          auto it = value.find(f.key);
          if (it == value.end() || it->is_null()) return;
          ReadValue(*it, where + "." + f.key, out.*(f.member));
        };
        (read_field(fields), ...);
      },
      T::fields());
}

template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || is_vector<T>::value || is_map<T>::value) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (is_optional<T>::value) {
    return !value.has_value();
  } else {
    static_assert(!sizeof(T*), "omitempty is not defined for this member type");
    return false;
  }
}

template <class T>
nlohmann::ordered_json WriteValue(const std::optional<T>& value) {
  if (!value) return nullptr;
  return WriteValue(*value);
}

template <class T>
nlohmann::ordered_json WriteValue(const std::vector<T>& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : value) out.push_back(WriteValue(item));
  return out;
}

template <class V>
nlohmann::ordered_json WriteValue(const std::map<std::string, V>& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, item] : value) out[key] = WriteValue(item);
  return out;
}

template <Record T>
nlohmann::ordered_json WriteValue(const T& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::apply(
      [&](const auto&... fields) {
        auto write_field = [&](const auto& f) {
          const auto& member = value.*(f.member);
          if constexpr (std::decay_t<decltype(f)>::omit == Omit::WhenEmpty) {
            if (IsEmptyValue(member)) return;
          }
          out[f.key] = WriteValue(member);
        };
        (write_field(fields), ...);
      },
      T::fields());
  return out;
}

// Parses `text` as one JSON value with a bound on nesting. Throws DecodeFailure.
nlohmann::json Parse(std::string_view text);

}  // namespace wire

// The JSON tree of a wire record, members in their listed order.
template <wire::Record T>
nlohmann::ordered_json ToJSON(const T& value) {
  return wire::WriteValue(value);
}

// The compact JSON text of a wire record.
template <wire::Record T>
std::string EncodeJSON(const T& value) {
  return util::ToCompactJSON(ToJSON(value));
}

// Reads one record; a JSON null gives the zero record.
template <wire::Record T>
util::Result<T> DecodeObject(std::string_view text) {
  try {
    T out{};
    wire::ReadValue(wire::Parse(text), std::string(T::k_name), out);
    return out;
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

// Reads a list of records; a JSON null gives an empty list.
template <wire::Record T>
util::Result<std::vector<T>> DecodeList(std::string_view text) {
  try {
    std::vector<T> out;
    wire::ReadValue(wire::Parse(text), std::string(T::k_name), out);
    return out;
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

}  // namespace tessaline::ledger
