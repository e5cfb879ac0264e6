/*
 * parseSince tries three readings of the operator's text in turn and returns the first that
 * parses: an RFC 3339 time, then whole days through read_days, then a general duration that before
 * subtracts from `now`. Days are taken off as whole seconds, so a day here is always 86400
 * seconds.
 */
#include "ledgerquery/since.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>

#include "util/duration.hpp"

namespace tessaline::ledgerquery {
namespace {

// The bound works out to 106751 days. Keeping the count within it also keeps days * 86400 in
// parseSince far from overflowing.
constexpr int64_t k_nanos_per_second = 1000 * 1000 * 1000;
constexpr int64_t k_seconds_per_day = 86400;
// The largest count of days whose length still fits a duration of 64-bit nanoseconds.
constexpr int64_t k_max_days =
    std::numeric_limits<int64_t>::max() / (k_seconds_per_day * k_nanos_per_second);

// "7d", "+7d", "-2d": the whole text is an integer followed by "d".
bool read_days(std::string_view text, int64_t& days) {
  if (text.size() < 2 || text.back() != 'd') return false;
  std::string_view number = text.substr(0, text.size() - 1);
  // One leading '+' is dropped here because from_chars does not accept it. A second one, as in
  // "++7d", is refused, while '-' is left for from_chars to read.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty() || number.front() == '+') return false;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), days);
  // A number that overflows sets an error, and trailing text such as "7xd" leaves `end` short of
  // the number's end. Both are refused.
  if (error != std::errc() || end != number.data() + number.size()) return false;
  return days <= k_max_days && days >= -k_max_days;
}

util::Timestamp before(util::Timestamp now, std::chrono::nanoseconds ago) {
  const int64_t total = ago.count();
  // Division truncates toward zero, so for a negative duration both parts are negative. For
  // example, -1.5s gives -1 and -500000000, and the nanoseconds then rise and carry upward below.
  int64_t seconds = total / k_nanos_per_second;
  int64_t nanos = total % k_nanos_per_second;
  util::Timestamp result = now;
  result.seconds -= seconds;
  result.nanos -= static_cast<int32_t>(nanos);
  // Borrow one second. For example, 100 nanoseconds minus 300 gives -200, which becomes 999999800
  // with the seconds lowered by one.
  if (result.nanos < 0) {
    result.nanos += k_nanos_per_second;
    result.seconds -= 1;
  } else if (result.nanos >= k_nanos_per_second) {
    result.nanos -= k_nanos_per_second;
    result.seconds += 1;
  }
  return result;
}

}  // namespace

util::Result<util::Timestamp> parseSince(std::string_view text, util::Timestamp now) {
  if (auto time = util::ParseRFC3339Timestamp(text)) return *time;
  // Days are tried before the general duration parser, so "7d" is always read here.
  if (int64_t days = 0; read_days(text, days)) {
    util::Timestamp result = now;
    result.seconds -= days * k_seconds_per_day;
    return result;
  }
  if (auto duration = util::ParseDuration(text)) return before(now, *duration);
  return util::Failf("expected duration (e.g. 24h, 7d) or RFC3339 timestamp, got: {}", text);
}

}  // namespace tessaline::ledgerquery
