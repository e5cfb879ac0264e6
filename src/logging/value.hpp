// Attribute values of log records and the key/value pairs that carry them.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/error.hpp"

namespace tessaline::logging {

// Holds one attribute value as one of eight types. The constructors choose the alternative, so
// callers pass plain C++ values and the record formatters visit storage().
class Value {
 public:
  using Storage =
      std::variant<std::string, int64_t, uint64_t, bool, double, std::chrono::nanoseconds,
                   std::chrono::system_clock::time_point, util::Error>;

  Value() : m_value(std::string()) {}
  Value(std::string text) : m_value(std::move(text)) {}
  Value(std::string_view text) : m_value(std::string(text)) {}
  // A null C string becomes an empty text rather than being read.
  Value(const char* text) : m_value(std::string(text == nullptr ? "" : text)) {}
  Value(bool flag) : m_value(flag) {}
  // Any signed integer widens to int64_t and any unsigned one to uint64_t. bool is excluded from
  // both, so true reaches the bool constructor. For example, 12 is stored as int64_t 12.
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Value(T number) : m_value(static_cast<int64_t>(number)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T number) : m_value(static_cast<uint64_t>(number)) {}
  Value(double number) : m_value(number) {}
  Value(float number) : m_value(static_cast<double>(number)) {}
  // Any chrono duration is converted to nanoseconds. For example, a duration of 1.5 milliseconds
  // is stored as 1500000 ns.
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> duration)
      : m_value(std::chrono::duration_cast<std::chrono::nanoseconds>(duration)) {}
  Value(std::chrono::system_clock::time_point time) : m_value(time) {}
  Value(util::Error error) : m_value(std::move(error)) {}

  const Storage& storage() const { return m_value; }

 private:
  Storage m_value;
};

struct Attr {
  std::string key;
  Value value;
};

}  // namespace tessaline::logging
