/*
 * Helpers for the HTML report page. Escaping runs text through ForMarkup first, so invalid UTF-8
 * and control characters are already U+FFFD before HTML escaping. The class and icon helpers map
 * status, score and priority values to CSS classes or glyphs, with a fallback for any unknown
 * value. The date helpers cut fixed positions out of the RFC 3339 text.
 */
#include "report/html_page.hpp"

#include <fmt/format.h>

#include "report/clean_text.hpp"
#include "util/markup_escape.hpp"

namespace tessaline::report::html {

void AppendEscaped(std::string& out, std::string_view text) {
  util::AppendEscapedMarkup(out, ForMarkup(text), util::Markup::HTML);
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::string_view statusClass(std::string_view status) {
  if (status == "fail") return "status-fail";
  if (status == "pass") return "status-pass";
  if (status == "manual") return "status-manual";
  return "status-na";
}

std::string_view statusIcon(std::string_view status) {
  if (status == "fail") return "✗";
  if (status == "pass") return "✓";
  if (status == "manual") return "?";
  return "—";
}

std::string_view boolIcon(bool value) { return value ? "✓" : "✗"; }
std::string_view boolClass(bool value) { return value ? "status-pass" : "status-fail"; }

// For example, 94.5 gives "score-high", 78.3 gives "score-med" and 69.9 gives "score-low".
std::string_view scoreClass(double score) {
  if (score >= 90) return "score-high";
  if (score >= 70) return "score-med";
  return "score-low";
}

std::string_view priorityClass(std::string_view priority) {
  if (priority == "critical") return "priority-critical";
  if (priority == "high") return "priority-high";
  if (priority == "medium") return "priority-medium";
  return "priority-low";
}

std::string formatDate(const util::Timestamp& time) {
  static constexpr std::string_view k_months[] = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
  const std::string text = util::FormatRFC3339(time);
  // Relies on the RFC 3339 layout YYYY-MM-DDTHH:MM: month at 5, day at 8, year at 0 and
  // hour:minute at 11.
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  return fmt::format("{} {}, {} {} UTC", k_months[month - 1], day, text.substr(0, 4),
                     text.substr(11, 5));
}

std::string shortDate(const util::Timestamp& time) {
  return util::FormatRFC3339(time).substr(0, 10);
}

// The score is written as a one-decimal percentage: 94.5 gives "94.5%" and 100 gives "100.0%".
std::string scoreWidth(double score) { return fmt::format("{:.1f}%", score); }

// Text of 20 or more bytes keeps at most its first 19 bytes plus an ellipsis. The cut backs up
// past UTF-8 continuation bytes, so a multi-byte character is never split.
std::string shortDigest(std::string_view text) {
  if (text.size() < 20) return std::string(text);
  size_t end = 19;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

std::string_view autoLabel(bool automated) { return automated ? "Auto" : "Manual"; }

// A zero divisor yields 0 rather than infinity or NaN.
double divFloat(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace tessaline::report::html
