/*
 * FormatRecord turns one Record into a single line in one of three layouts, and Handler::handle
 * writes that line to its Output when the record's level passes. The JSON layout writes time,
 * level and msg first, then each attribute in order. The key=value and plain layouts share
 * append_text_attrs, which quotes any key or text value that would otherwise split the line. Each
 * Value alternative is rendered by a std::visit over an Overloaded set of lambdas, one lambda per
 * stored type.
 */
#include "logging/handler.hpp"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "util/duration.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "util/time.hpp"
#include "util/unicode_print.hpp"
#include "util/utf8.hpp"

namespace tessaline::logging {
namespace {

// Merges the call operators of several lambdas into one visitor. The deduction guide below lets
// Overloaded{...} be written without template arguments.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Non-ASCII code points treated as spaces: the listed ones plus the run U+2000 to U+200A. ASCII
// spaces are caught by the byte test in needs_quoting instead.
bool is_unicode_space(char32_t rune) {
  switch (rune) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// A text value of the key=value layout is quoted when it is empty or holds a space, '=', '"', a
// control character, invalid UTF-8 or a code point that does not print.
bool needs_quoting(std::string_view text) {
  if (text.empty()) return true;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // ASCII bytes are judged directly: space and everything below it, '=', '"' and DEL force
    // quoting. So "a b" and "k=v" are quoted while "abc" is not.
    if (c < 0x80) {
      if (c <= 0x20 || c == '=' || c == '"' || c == 0x7F) return true;
      ++i;
      continue;
    }
    // Any byte of 0x80 or above starts a multi-byte sequence. An invalid one forces quoting at
    // once; otherwise its whole decoded length is skipped.
    util::DecodedRune decoded = util::DecodeRune(text, i);
    if (!decoded.valid) return true;
    if (is_unicode_space(decoded.rune) || !util::IsPrint(decoded.rune)) return true;
    i += decoded.size;
  }
  return false;
}

void append_text_string(std::string& out, std::string_view text) {
  if (needs_quoting(text)) {
    out += util::Quote(text);
  } else {
    out += text;
  }
}

// Floats in the key=value layout: the shortest text that reads back exactly, with an exponent
// when it is below -4 or at least 6 (1e+06, 1.5e-07), as %g writes it.
std::string format_text_float(double value) {
  // NaN and the infinities get fixed words instead of to_chars text.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[64];
  // The scientific form is written first only to learn the decimal exponent. For example, 1500000
  // gives "1.5e+06", exponent 6, which is kept, while 0.25 gives exponent -1 and is rewritten in
  // fixed form as "0.25".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string scientific(buffer, end);
  size_t e = scientific.find('e');
  int exponent = std::stoi(scientific.substr(e + 1));
  if (exponent < -4 || exponent >= 6) {
    // to_chars writes at least two exponent digits, as %g does.
    return scientific;
  }
  auto [fixed_end, fixed_ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // If the fixed form does not fit the 64-byte buffer, the scientific text is used.
  if (fixed_ec != std::errc()) return scientific;
  return std::string(buffer, fixed_end);
}

// These three are written as quoted strings because JSON has no literals for them.
std::string format_json_float(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  return util::FormatJSONFloat(value);
}

// In key=value lines durations use the duration text form and times stop at milliseconds. Error
// values show only their message, quoted by the same rule as any text.
void append_text_value(std::string& out, const Value& value) {
  std::visit(Overloaded{
                 [&](const std::string& text) { append_text_string(out, text); },
                 [&](int64_t number) { out += std::to_string(number); },
                 [&](uint64_t number) { out += std::to_string(number); },
                 [&](bool flag) { out += flag ? "true" : "false"; },
                 [&](double number) { out += format_text_float(number); },
                 [&](std::chrono::nanoseconds duration) { out += util::FormatDuration(duration); },
                 [&](std::chrono::system_clock::time_point time) {
                   out += util::FormatRFC3339Millis(time);
                 },
                 [&](const util::Error& error) { append_text_string(out, error.message()); },
             },
             value.storage());
}

// Text, times and error messages become JSON strings. Integers and booleans are written bare, and
// times keep nanoseconds here.
void append_json_value(std::string& out, const Value& value) {
  std::visit(
      Overloaded{
          [&](const std::string& text) { util::AppendJSONString(out, text, false); },
          [&](int64_t number) { out += std::to_string(number); },
          [&](uint64_t number) { out += std::to_string(number); },
          [&](bool flag) { out += flag ? "true" : "false"; },
          [&](double number) { out += format_json_float(number); },
          // Durations are whole nanoseconds in JSON records.
          [&](std::chrono::nanoseconds duration) { out += std::to_string(duration.count()); },
          [&](std::chrono::system_clock::time_point time) {
            util::AppendJSONString(out, util::FormatRFC3339Nano(time), false);
          },
          [&](const util::Error& error) { util::AppendJSONString(out, error.message(), false); },
      },
      value.storage());
}

// The fixed keys come first and attributes are not checked against them, so an attribute named
// time, level or msg appears as a second key of that name.
std::string format_json(const Record& record) {
  std::string line = "{\"time\":";
  util::AppendJSONString(line, util::FormatRFC3339Nano(record.time), false);
  line += ",\"level\":";
  util::AppendJSONString(line, LevelName(record.level), false);
  line += ",\"msg\":";
  util::AppendJSONString(line, record.message, false);
  for (const Attr& attr : record.attrs) {
    line.push_back(',');
    util::AppendJSONString(line, attr.key, false);
    line.push_back(':');
    append_json_value(line, attr.value);
  }
  line += "}\n";
  return line;
}

// Each attribute adds a space, the key (quoted under the same rule as a text value), '=' and the
// value. Both the text and plain layouts use this.
void append_text_attrs(std::string& line, const std::vector<Attr>& attrs) {
  for (const Attr& attr : attrs) {
    line.push_back(' ');
    append_text_string(line, attr.key);
    line.push_back('=');
    append_text_value(line, attr.value);
  }
}

// Unlike format_plain, the message is quoted when needed, so a message with spaces stays one
// field.
std::string format_text(const Record& record) {
  std::string line = "time=";
  line += util::FormatRFC3339Millis(record.time);
  line += " level=";
  line += LevelName(record.level);
  line += " msg=";
  append_text_string(line, record.message);
  append_text_attrs(line, record.attrs);
  line.push_back('\n');
  return line;
}

// Plain lines use local time to the whole second, and the message is written raw. Only attribute
// keys and values are quoted.
std::string format_plain(const Record& record) {
  time_t seconds = std::chrono::system_clock::to_time_t(record.time);
  struct tm local {};
  localtime_r(&seconds, &local);
  std::string line =
      fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line += LevelName(record.level);
  line.push_back(' ');
  line += record.message;
  append_text_attrs(line, record.attrs);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string FormatRecord(Layout layout, const Record& record) {
  switch (layout) {
    case Layout::Text:
      return format_text(record);
    case Layout::Plain:
      return format_plain(record);
    // JSON is reached after the switch, so a Layout value outside the three enumerators also
    // yields a JSON line.
    case Layout::JSON:
      break;
  }
  return format_json(record);
}

void Handler::handle(const Record& record) const {
  // The level is checked again here so that a Handler called directly, not through Logger, still
  // filters.
  if (!enabled(record.level)) return;
  m_output->write_line(FormatRecord(m_layout, record));
}

}  // namespace tessaline::logging
