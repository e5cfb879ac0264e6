/*
 * Formats ledger values for the query views. Shown quotes via QuoteIfNeeded, and ShownAbbreviated
 * shortens text before quoting it. The date helpers print civil time at day, minute or second
 * precision, and IndentedJSON appends a line end to the JSON text.
 */
#include "ledgerquery/ledger_text.hpp"

#include <fmt/format.h>

#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace tessaline::ledgerquery {

std::string Shown(std::string_view text) { return util::QuoteIfNeeded(text); }

std::string ShownAbbreviated(std::string_view text, size_t longest, size_t keep,
                             std::string_view mark) {
  // Text exactly `longest` bytes long is kept whole.
  if (text.size() <= longest) return Shown(text);
  // With keep 19, if byte 19 is the second byte of a two-byte character, the loop lowers cut to 18
  // and that character is left out entirely.
  size_t cut = keep;
  // Back to the start of a character, so that a cut sequence does not show as stray bytes.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Only the kept part is quoted, so the mark stays outside any quotes.
  return Shown(text.substr(0, cut)) + std::string(mark);
}

std::string DateText(const util::ZonedTimestamp& time) {
  const util::CivilTime c = util::ToCivil(time);
  return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::string MinuteText(const util::ZonedTimestamp& time) {
  const util::CivilTime c = util::ToCivil(time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute);
}

std::string SecondText(const util::ZonedTimestamp& time) {
  const util::CivilTime c = util::ToCivil(time);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string_view Mark(bool good) { return good ? "✓" : "✗"; }

std::string IndentedJSON(const nlohmann::ordered_json& value) {
  return util::ToIndentedJSON(value, true) + "\n";
}

}  // namespace tessaline::ledgerquery
