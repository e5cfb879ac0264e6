/*
 * Converts between instants kept as seconds since 1970 UTC plus a nanosecond part, system_clock
 * time points, civil fields and RFC 3339 text. Formatting splits seconds into days and time of day
 * with floor division and maps days to a proleptic Gregorian date; parsing checks fixed positions,
 * range-checks each field, reads an optional fraction and a Z or ±hh:mm offset, and maps the date
 * back. Parsing accepts only years 0 to 9999 in UTC.
 */
#include "util/time.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/quote.hpp"

namespace tessaline::util {
namespace {

constexpr int64_t k_nanos_per_second = 1000 * 1000 * 1000;
constexpr int64_t k_seconds_per_day = 86400;
// The layout text appears only in parse errors, naming the whole layout beside the element that
// failed.
constexpr std::string_view k_layout = "2006-01-02T15:04:05Z07:00";
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr int64_t k_first_second = -62167219200;
constexpr int64_t k_last_second = 253402300799;

// Days since 1970-01-01 of a proleptic Gregorian date, valid for any year (H. Hinnant's
// days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Moves the year start to March so a leap day falls at its end. Trace for 1970-01-01: y becomes
  // 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil. Trace for day 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp
// 10, giving day 1, month 1 and year 369 + 1600 + 1 = 1970.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12; ParseRFC3339Zoned checks it before checking the day.
unsigned days_in_month(unsigned month, int64_t year) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  return k_days[month - 1];
}

// Division rounding toward negative infinity: floor_div(-1, 86400) is -1 where plain division
// gives 0, which keeps remainders built from it non-negative.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// fraction_digits 0 writes no fraction; otherwise nanoseconds are zero-padded to nine digits and
// cut to that many, trailing zeros dropped when `trim` is set. Nanos 5000000 gives .005 both ways;
// nanos 0 trimmed writes no fraction.
std::string format(const Timestamp& time, int fraction_digits, bool trim,
                   int32_t offset_seconds = 0) {
  const CivilTime civil = ToCivil(time, offset_seconds);
  std::string out;
  if (civil.year < 0) {
    out = fmt::format("-{:04}", -civil.year);
  } else {
    out = fmt::format("{:04}", civil.year);
  }
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", civil.month, civil.day, civil.hour,
                     civil.minute, civil.second);
  if (fraction_digits > 0) {
    std::string digits = fmt::format("{:09}", time.nanos).substr(0, fraction_digits);
    if (trim) {
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
    }
    if (!digits.empty()) out += "." + digits;
  }
  if (offset_seconds == 0) {
    out += "Z";
  } else {
    // Whole minutes only: -18000 gives 300 minutes and -05:00; leftover seconds of an offset are
    // not written.
    const int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
    out += fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

Error cannot_parse(std::string_view text, std::string_view rest, std::string_view element) {
  return Errorf("parsing time {} as {}: cannot parse {} as {}", QuoteBytes(text),
                QuoteBytes(k_layout), QuoteBytes(rest), QuoteBytes(element));
}

Error out_of_range(std::string_view text, std::string_view what) {
  return Errorf("parsing time {}: {} out of range", QuoteBytes(text), what);
}

// False when the span runs past the end, so callers may probe any position of short text.
bool digits_at(std::string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return false;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

unsigned number_at(std::string_view s, size_t pos, size_t count) {
  unsigned value = 0;
  for (size_t i = pos; i < pos + count; ++i) value = value * 10 + static_cast<unsigned>(s[i] - '0');
  return value;
}

}  // namespace

// Floor division keeps nanos in 0..999999999 before 1970: -1 ns becomes seconds -1 with nanos
// 999999999.
Timestamp Timestamp::from_time_point(std::chrono::system_clock::time_point time) {
  const int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  const int64_t seconds = floor_div(nanos, k_nanos_per_second);
  return Timestamp{seconds, static_cast<int32_t>(nanos - seconds * k_nanos_per_second)};
}

Timestamp Timestamp::now() { return from_time_point(std::chrono::system_clock::now()); }

Result<std::chrono::system_clock::time_point> Timestamp::to_time_point() const {
  using Clock = std::chrono::system_clock;
  using Rep = Clock::duration::rep;
  // Clock ticks per second; the clock counts nanoseconds on Linux.
  constexpr int64_t k_ticks = Clock::duration::period::den / Clock::duration::period::num;
  static_assert(k_ticks >= 1 && k_ticks <= k_nanos_per_second);
  constexpr Rep k_max_seconds = std::numeric_limits<Rep>::max() / k_ticks;
  // Rejecting |seconds| of k_max_seconds or more leaves seconds*k_ticks at least one second's
  // ticks below the limit, room for the sub-second part added next.
  if (seconds >= k_max_seconds || seconds <= -k_max_seconds) {
    return Failf("time {} is outside the range of the system clock", FormatRFC3339Nano(*this));
  }
  const Rep ticks = seconds * k_ticks + nanos / (k_nanos_per_second / k_ticks);
  return Clock::time_point(Clock::duration(ticks));
}

std::string FormatRFC3339(std::chrono::system_clock::time_point time) {
  return FormatRFC3339(Timestamp::from_time_point(time));
}
std::string FormatRFC3339(const Timestamp& time) { return format(time, 0, false); }

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point time) {
  return FormatRFC3339Nano(Timestamp::from_time_point(time));
}
std::string FormatRFC3339Nano(const Timestamp& time) { return format(time, 9, true); }

std::string FormatRFC3339Millis(std::chrono::system_clock::time_point time) {
  return FormatRFC3339Millis(Timestamp::from_time_point(time));
}
std::string FormatRFC3339Millis(const Timestamp& time) { return format(time, 3, false); }

// The offset is added before splitting, so the fields are local time. Seconds -1 at offset 0 gives
// day -1 with 86399 seconds in it: 1969-12-31 23:59:59.
CivilTime ToCivil(const Timestamp& time, int32_t offset_seconds) {
  const int64_t local = time.seconds + offset_seconds;
  const int64_t days = floor_div(local, k_seconds_per_day);
  const int64_t in_day = local - days * k_seconds_per_day;
  const Civil date = civil_from_days(days);
  return {date.year,
          date.month,
          date.day,
          static_cast<unsigned>(in_day / 3600),
          static_cast<unsigned>(in_day / 60 % 60),
          static_cast<unsigned>(in_day % 60)};
}

std::string ZoneAbbreviation(int32_t offset_seconds) {
  if (offset_seconds == 0) return "UTC";
  const int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  // 19800 seconds is 330 minutes, written +0530 with no colon, unlike the RFC 3339 offset.
  return fmt::format("{}{:02}{:02}", offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string FormatRFC3339(const ZonedTimestamp& time) {
  return format(time, 0, false, time.offset_seconds);
}
std::string FormatRFC3339Nano(const ZonedTimestamp& time) {
  return format(time, 9, true, time.offset_seconds);
}

Result<Timestamp> ParseRFC3339Timestamp(std::string_view text) {
  TRY_ASSIGN(ZonedTimestamp time, ParseRFC3339Zoned(text));
  // Keeps the UTC instant; the parsed offset is dropped.
  return Timestamp(time);
}

Result<ZonedTimestamp> ParseRFC3339Zoned(std::string_view text) {
  // Fields of the layout in order: position, width (0 for a literal), layout element.
  struct Field {
    size_t pos;
    size_t width;
    char literal;
    std::string_view element;
  };
  static constexpr Field k_fields[] = {
      {0, 4, 0, "2006"}, {4, 0, '-', "-"},  {5, 2, 0, "01"},  {7, 0, '-', "-"},
      {8, 2, 0, "02"},   {10, 0, 'T', "T"}, {11, 2, 0, "15"}, {13, 0, ':', ":"},
      {14, 2, 0, "04"},  {16, 0, ':', ":"}, {17, 2, 0, "05"},
  };
  // Fields are checked at fixed positions in order, so the error names the first mismatch:
  // "2024-1-05..." passes year and dash, then fails "01" at position 5 with rest "1-05...".
  for (const Field& f : k_fields) {
    bool ok = f.width == 0 ? (f.pos < text.size() && text[f.pos] == f.literal)
                           : digits_at(text, f.pos, f.width);
    if (!ok) {
      std::string_view rest = f.pos < text.size() ? text.substr(f.pos) : std::string_view();
      return Fail(cannot_parse(text, rest, f.element));
    }
  }
  const int64_t year = number_at(text, 0, 4);
  const unsigned month = number_at(text, 5, 2);
  const unsigned day = number_at(text, 8, 2);
  const unsigned hour = number_at(text, 11, 2);
  const unsigned minute = number_at(text, 14, 2);
  const unsigned second = number_at(text, 17, 2);
  if (month < 1 || month > 12) return Fail(out_of_range(text, "month"));
  // Uses the parsed year for leap days, so 0000-02-29 is accepted (year 0 divides by 400) and
  // 2023-02-29 is rejected.
  if (day < 1 || day > days_in_month(month, year)) return Fail(out_of_range(text, "day"));
  if (hour > 23) return Fail(out_of_range(text, "hour"));
  if (minute > 59) return Fail(out_of_range(text, "minute"));
  if (second > 59) return Fail(out_of_range(text, "second"));

  size_t pos = 19;
  int32_t nanos = 0;
  // A fraction needs a dot followed by at least one digit; a lone dot is left for the zone check,
  // which then fails on it.
  if (pos + 1 < text.size() && text[pos] == '.' && digits_at(text, pos + 1, 1)) {
    size_t end = pos + 1;
    int32_t scale = 100000000;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
      // Digits beyond nanoseconds are dropped, not rounded.
      if (scale > 0) {
        // Each digit is weighted by a shrinking power of ten: ".5" gives 500000000 and
        // ".000000001" gives 1.
        nanos += (text[end] - '0') * scale;
        scale /= 10;
      }
      ++end;
    }
    pos = end;
  }

  int64_t offset = 0;
  std::string_view zone = text.substr(pos);
  const auto extra_text = [&](size_t used) {
    return Failf("parsing time {}: extra text: {}", QuoteBytes(text),
                 QuoteBytes(zone.substr(used)));
  };
  // Only Z or a sign with hh:mm is accepted; anything after them is reported as extra text from
  // that point.
  if (!zone.empty() && zone[0] == 'Z') {
    if (zone.size() > 1) return extra_text(1);
  } else if (zone.size() >= 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) &&
             zone[3] == ':' && digits_at(zone, 4, 2)) {
    if (zone.size() > 6) return extra_text(6);
    const unsigned zone_hours = number_at(zone, 1, 2);
    const unsigned zone_minutes = number_at(zone, 4, 2);
    if (zone_hours > 23 || zone_minutes > 59) return Fail(out_of_range(text, "time zone offset"));
    offset = (zone_hours * 60 + zone_minutes) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return Fail(cannot_parse(text, zone, "Z07:00"));
  }

  ZonedTimestamp result;
  result.offset_seconds = static_cast<int32_t>(offset);
  // Subtracting the offset turns local wall time into UTC: 12:00 at -05:00 becomes 17:00 UTC.
  result.seconds = days_from_civil(year, month, day) * k_seconds_per_day + hour * 3600 +
                   minute * 60 + second - offset;
  result.nanos = nanos;
  // An offset can carry the first or last hours of the range into year -1 or 10000, which no
  // RFC 3339 text in UTC can hold; such a time could be read but never written back.
  if (result.seconds < k_first_second || result.seconds > k_last_second) {
    return Failf("parsing time {}: year outside of range [0,9999] in UTC", QuoteBytes(text));
  }
  return result;
}

// Years the system clock cannot hold still fail in to_time_point after parsing succeeds.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text) {
  TRY_ASSIGN(Timestamp time, ParseRFC3339Timestamp(text));
  return time.to_time_point();
}

}  // namespace tessaline::util
