// RFC 3339 instants, written in UTC with "Z".
//
// std::chrono::system_clock counts 64-bit nanoseconds, which only reaches the years 1678 to 2262.
// Timestamp covers every year from 0 to 9999 and is the type to use for times read from or
// written to records, such as a manifest's "created" member, which may hold the zero instant
// 0001-01-01T00:00:00Z. The clock's time_point is fine for "now" (log records, build time).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

struct Timestamp {
  // 0001-01-01T00:00:00Z as seconds since 1970-01-01T00:00:00Z.
  static constexpr int64_t k_zero_seconds = -62135596800;

  // Seconds since 1970-01-01T00:00:00Z (negative before) and nanoseconds within that second
  // (always 0..999999999). A default Timestamp is the zero instant 0001-01-01T00:00:00Z.
  int64_t seconds = k_zero_seconds;
  int32_t nanos = 0;

  bool is_zero() const { return seconds == k_zero_seconds && nanos == 0; }
  // clang-tidy 14 takes the 0 that a defaulted <=> is compared with for a null pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  auto operator<=>(const Timestamp&) const = default;

  static Timestamp from_time_point(std::chrono::system_clock::time_point time);
  static Timestamp now();
  // Fails when the instant is outside the range of the system clock.
  Result<std::chrono::system_clock::time_point> to_time_point() const;
};

// An instant together with the UTC offset it was written with, so that a time read from another
// party is shown and written back in the zone that party gave. Ordered by instant; equal only when
// instant and offset are. An offset of 0 is UTC, written "Z".
struct ZonedTimestamp : Timestamp {
  // East of UTC is positive: +02:00 is 7200.
  int32_t offset_seconds = 0;

  ZonedTimestamp() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): every instant is a zoned one in UTC.
  ZonedTimestamp(const Timestamp& instant, int32_t offset = 0)
      : Timestamp(instant), offset_seconds(offset) {}
  bool operator==(const ZonedTimestamp&) const = default;
};

// The calendar fields of an instant seen at a UTC offset.
struct CivilTime {
  int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
};
CivilTime ToCivil(const Timestamp& time, int32_t offset_seconds = 0);
inline CivilTime ToCivil(const ZonedTimestamp& time) { return ToCivil(time, time.offset_seconds); }

// The zone's short name for a bare offset: "UTC" for 0, else "+0200" or "-0530".
std::string ZoneAbbreviation(int32_t offset_seconds);

// 2024-05-01T12:00:00Z: whole seconds.
std::string FormatRFC3339(std::chrono::system_clock::time_point time);
std::string FormatRFC3339(const Timestamp& time);
// Up to nine fractional digits without trailing zeros, none when the fraction is zero:
// 2024-05-01T12:00:00.25Z.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point time);
std::string FormatRFC3339Nano(const Timestamp& time);
// Exactly three fractional digits (truncated): 2024-05-01T12:00:00.250Z.
std::string FormatRFC3339Millis(std::chrono::system_clock::time_point time);
std::string FormatRFC3339Millis(const Timestamp& time);
// In the time's own offset: 2024-05-01T14:00:00+02:00 (whole seconds) and with up to nine
// fractional digits; "Z" for offset 0.
std::string FormatRFC3339(const ZonedTimestamp& time);
std::string FormatRFC3339Nano(const ZonedTimestamp& time);

// Reads YYYY-MM-DDThh:mm:ss, optional fractional seconds (digits beyond nine are dropped), then
// "Z" or a +hh:mm / -hh:mm offset. The instant must fall within the years 0000 to 9999 in UTC,
// so that it can always be written back. Errors read like
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`.
Result<Timestamp> ParseRFC3339Timestamp(std::string_view text);
// As ParseRFC3339Timestamp, keeping the offset the text gave ("Z" and "-00:00" are 0).
Result<ZonedTimestamp> ParseRFC3339Zoned(std::string_view text);
// As ParseRFC3339Timestamp; an instant outside the system clock's range is an error.
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

}  // namespace tessaline::util
