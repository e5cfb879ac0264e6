/*
 * Turns a nlohmann JSON value into text by a depth-first walk: render builds a Writer over an
 * output string and calls write at depth 0, which dispatches on the value's type to write_object,
 * write_array or the scalar formatters. Objects and arrays recurse back into write with depth + 1,
 * and depth only sets indentation. Every string, whether key or value, goes through
 * AppendJSONString, so the HTML and line-terminator escaping holds everywhere. Every float goes
 * through FormatJSONFloat. The four public To*JSON overloads differ only in the indent flag and
 * the JSON flavour, whose iteration order the walk keeps.
 */
#include "util/json_output.hpp"

#include <charconv>
#include <cmath>

#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace tessaline::util {
namespace {

constexpr char k_lower_hex[] = "0123456789abcdef";

// One instance per render call; it appends to the caller's string through m_out, so that string
// must outlive it.
template <typename Json>
class Writer {
 public:
  Writer(std::string& out, bool indent, bool escape_html)
      : m_out(out), m_indent(indent), m_escape_html(escape_html) {}

  void write(const Json& value, int depth) {
    switch (value.type()) {
      case nlohmann::json::value_t::object:
        write_object(value, depth);
        return;
      case nlohmann::json::value_t::array:
        write_array(value, depth);
        return;
      case nlohmann::json::value_t::string:
        AppendJSONString(m_out, value.template get_ref<const typename Json::string_t&>(),
                         m_escape_html);
        return;
      case nlohmann::json::value_t::boolean:
        m_out += value.template get<bool>() ? "true" : "false";
        return;
      case nlohmann::json::value_t::number_integer:
        // Signed and unsigned integers come out as exact decimal digits. They are never routed
        // through double, so values beyond 2^53 keep every digit.
        m_out += std::to_string(value.template get<int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        m_out += std::to_string(value.template get<uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        m_out += FormatJSONFloat(value.template get<double>());
        return;
      case nlohmann::json::value_t::binary: {
        // Bytes are written as standard base64 text.
        const auto& bytes = value.get_binary();
        AppendJSONString(m_out,
                         Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                       bytes.size())),
                         m_escape_html);
        return;
      }
      // Discarded values and any type not named here come out as null, so the output is always
      // well-formed JSON.
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
      default:
        m_out += "null";
        return;
    }
  }

 private:
  // Does nothing in compact mode, which is why compact output has no white space at all. Otherwise
  // it starts a line indented two spaces per level: depth 2 gives a line feed and four spaces.
  void newline(int depth) {
    if (!m_indent) return;
    m_out.push_back('\n');
    m_out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void write_object(const Json& value, int depth) {
    // Returning before the brace means an empty object never gets the line break that a closing
    // brace at `depth` would otherwise receive.
    if (value.empty()) {
      m_out += "{}";
      return;
    }
    m_out.push_back('{');
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) m_out.push_back(',');
      first = false;
      newline(depth + 1);
      AppendJSONString(m_out, it.key(), m_escape_html);
      m_out += m_indent ? ": " : ":";
      write(it.value(), depth + 1);
    }
    // The closing brace goes on its own line at the parent's depth, one level left of the members.
    newline(depth);
    m_out.push_back('}');
  }

  void write_array(const Json& value, int depth) {
    if (value.empty()) {
      m_out += "[]";
      return;
    }
    m_out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) m_out.push_back(',');
      first = false;
      newline(depth + 1);
      write(element, depth + 1);
    }
    newline(depth);
    m_out.push_back(']');
  }

  std::string& m_out;
  bool m_indent;
  bool m_escape_html;
};

template <typename Json>
std::string render(const Json& value, bool indent, bool escape_html) {
  std::string out;
  Writer<Json>(out, indent, escape_html).write(value, 0);
  return out;
}

void append_unicode_escape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(k_lower_hex[(code >> shift) & 0xF]);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text, bool escape_html) {
  out.push_back('"');
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII bytes are decided here one at a time. Anything from 0x80 up is handed to DecodeRune as
    // a whole sequence.
    if (byte < 0x80) {
      ++pos;
      switch (byte) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (byte < 0x20 || (escape_html && (byte == '<' || byte == '>' || byte == '&'))) {
        append_unicode_escape(out, byte);
      } else {
        out.push_back(static_cast<char>(byte));
      }
      continue;
    }
    DecodedRune r = DecodeRune(text, pos);
    if (!r.valid) {
      // Invalid input is replaced rather than copied, so the output stays valid UTF-8.
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      // Valid JSON, but line terminators to JavaScript.
      append_unicode_escape(out, static_cast<unsigned>(r.rune));
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  out.push_back('"');
}

std::string EscapeJSONString(std::string_view text, bool escape_html) {
  std::string out;
  // The two extra bytes are for the quotes. Escapes may still grow the string past this.
  out.reserve(text.size() + 2);
  AppendJSONString(out, text, escape_html);
  return out;
}

std::string FormatJSONFloat(double value) {
  // Zero is kept out of scientific form by the `magnitude != 0` test, so 0.0 is written as "0".
  if (!std::isfinite(value)) return "null";
  const double magnitude = std::fabs(value);
  const bool scientific = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  // With no precision given, to_chars writes the shortest digits that read back to the same
  // double. For example, 1.5 gives "1.5" and 1e20 in fixed form gives "100000000000000000000".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (scientific) {
    // Exponents without a leading zero: 1e-07 becomes 1e-7.
    size_t n = text.size();
    // Only exponents -7 to -9 carry a padding zero: 1e-07 is 5 characters, so the '0' sits at n -
    // 2 and is erased. Positive exponents here start at +21, and -10 or smaller have no zero to
    // remove.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
  }
  return text;
}

std::string ToIndentedJSON(const nlohmann::ordered_json& value, bool escape_html) {
  return render(value, true, escape_html);
}
std::string ToIndentedJSON(const nlohmann::json& value, bool escape_html) {
  return render(value, true, escape_html);
}
std::string ToCompactJSON(const nlohmann::ordered_json& value, bool escape_html) {
  return render(value, false, escape_html);
}
std::string ToCompactJSON(const nlohmann::json& value, bool escape_html) {
  return render(value, false, escape_html);
}

}  // namespace tessaline::util
