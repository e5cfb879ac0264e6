// The helpers the HTML report is written with: escaping for text and attribute values, and the
// small value formatters its sections use.
#pragma once

#include <string>
#include <string_view>

#include "report/model.hpp"
#include "util/time.hpp"

namespace tessaline::report::html {

// Appends `text` (cleaned by ForMarkup) with & < > " ' escaped: safe as element content and as a
// double- or single-quoted attribute value.
void AppendEscaped(std::string& out, std::string_view text);
std::string Escape(std::string_view text);

std::string_view statusClass(std::string_view status);
std::string_view statusIcon(std::string_view status);
std::string_view boolIcon(bool value);
std::string_view boolClass(bool value);
std::string_view scoreClass(double score);
std::string_view priorityClass(std::string_view priority);
// "December 17, 2026 10:30 UTC".
std::string formatDate(const util::Timestamp& time);
// "2026-12-17".
std::string shortDate(const util::Timestamp& time);
// "94.5%", a CSS width.
std::string scoreWidth(double score);
// The text when shorter than 20 bytes, else its first 19 bytes (not splitting a character) and "…".
std::string shortDigest(std::string_view text);
std::string_view autoLabel(bool automated);
double divFloat(double a, double b);

}  // namespace tessaline::report::html
