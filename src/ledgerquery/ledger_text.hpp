// How texts from the ledger appear in tables, boxes and text views: unchanged when printable,
// otherwise quoted with every control character escaped, so that a tab cannot shift a column and
// an escape sequence never reaches the terminal. JSON views write the records as received.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/wire_json.hpp"
#include "util/time.hpp"

namespace tessaline::ledgerquery {

// A ledger text as shown to people.
std::string Shown(std::string_view text);

// A ledger text shown in a narrow column: texts of more than `longest` bytes are cut to `keep`
// bytes (never inside a UTF-8 sequence) and `mark` is added after the shown part.
std::string ShownAbbreviated(std::string_view text, size_t longest, size_t keep,
                             std::string_view mark);

// "2024-05-01", "2024-05-01 14:00" and "2024-05-01 14:00:05", in the time's own zone.
std::string DateText(const util::ZonedTimestamp& time);
std::string MinuteText(const util::ZonedTimestamp& time);
std::string SecondText(const util::ZonedTimestamp& time);

// "✓" or "✗".
std::string_view Mark(bool good);

// The JSON text of a record or a list of records: two-space indent, "<", ">" and "&" escaped,
// followed by a line end.
std::string IndentedJSON(const nlohmann::ordered_json& value);
template <ledger::wire::Record T>
std::string IndentedJSON(const T& record) {
  return IndentedJSON(ledger::ToJSON(record));
}
template <ledger::wire::Record T>
std::string IndentedJSON(const std::vector<T>& records) {
  return IndentedJSON(ledger::wire::WriteValue(records));
}

}  // namespace tessaline::ledgerquery
