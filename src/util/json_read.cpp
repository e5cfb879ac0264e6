#include "util/json_read.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tessaline::util {
namespace {

using Json = nlohmann::ordered_json;

// The parser's message without its tag ("[json.exception.parse_error.101] "), its line and column
// ("parse error at line 1, column 3: ") and its echo of the text read last ("; last read: '...'"):
// the offset says where, and the echo would carry the input's own bytes into the message.
std::string reason_of(const nlohmann::detail::exception& error, const std::string& last_token) {
  std::string reason = error.what();
  if (reason.starts_with("[json.exception.")) {
    if (const size_t end = reason.find("] "); end != std::string::npos) reason.erase(0, end + 2);
  }
  if (reason.starts_with("parse error")) {
    if (const size_t colon = reason.find(": "); colon != std::string::npos) {
      reason.erase(0, colon + 2);
    }
  }
  const std::string echo = "; last read: '" + last_token + "'";
  if (const size_t at = reason.find(echo); at != std::string::npos) reason.erase(at, echo.size());
  return reason;
}

// Builds the document from the parser's events with an explicit stack of the open containers.
// An object's members are gathered in a list of their own and moved into the object when it
// closes, all of them, duplicates included. (The object's own list holds its names as constants,
// so growing it would copy, deeply, every member already in it.)
class Builder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return true; }  // not produced by JSON text

  bool start_object(std::size_t) override {
    Json* object = place(Json::object());
    m_open.push_back({object, {}});
    return true;
  }
  bool key(string_t& name) override {
    m_open.back().members.emplace_back(std::move(name), nullptr);
    return true;
  }
  bool end_object() override {
    Open& open = m_open.back();
    auto& object = open.value->get_ref<Json::object_t&>();
    object.reserve(open.members.size());
    for (auto& [name, value] : open.members) object.emplace_back(std::move(name), std::move(value));
    m_open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* array = place(Json::array());
    m_open.push_back({array, {}});
    return true;
  }
  bool end_array() override {
    m_open.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    // The parser counts from 1 the bytes it has read, the end of input included.
    m_error = Errorf("invalid JSON at byte {}: {}", position > 0 ? position - 1 : 0,
                     reason_of(error, last_token));
    return false;
  }

  Result<Json> take() && {
    if (m_error) return Fail(std::move(*m_error));
    return std::move(m_root);
  }

 private:
  struct Open {
    Json* value;
    // An object's members so far; unused for a list.
    std::vector<std::pair<std::string, Json>> members;
  };

  template <typename Value>
  bool add(Value&& value) {
    place(Json(std::forward<Value>(value)));
    return true;
  }

  // Puts `value` where the next value goes: the root, the end of the open list, or the member
  // whose name came last. Only the innermost open container ever grows, so the pointers to the
  // outer ones stay valid.
  Json* place(Json value) {
    if (m_open.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Open& parent = m_open.back();
    if (parent.value->is_array()) {
      auto& items = parent.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Json& member = parent.members.back().second;
    member = std::move(value);
    return &member;
  }

  Json m_root;
  std::vector<Open> m_open;
  std::optional<Error> m_error;
};

}  // namespace

Result<nlohmann::ordered_json> ReadJSON(std::string_view text, const JSONReadOptions& options) {
  Builder builder;
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                  /*strict=*/!options.first_value_only);
  return std::move(builder).take();
}

const char* JSONTypeName(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "a value";
}

}  // namespace tessaline::util
