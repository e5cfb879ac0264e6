/*
 * Parses and formats durations. ParseDuration reads number-and-unit pairs and adds them as
 * unsigned nanoseconds, bounded by 2^63 so the most negative value still fits. FormatDuration
 * writes from the end of a fixed buffer backwards, suffix first, so each part goes in front of the
 * one already written.
 */
#include "util/duration.hpp"

#include <cstdint>
#include <optional>

#include "util/quote.hpp"

namespace tessaline::util {
namespace {

// 2^63 is the magnitude of the smallest int64, so "-9223372036854775808ns" parses, while a
// positive total must stay at most 2^63-1.
constexpr uint64_t k_limit = uint64_t{1} << 63;  // one past the largest positive duration

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; nullopt when the value exceeds 2^63.
std::optional<uint64_t> leading_int(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Checked before multiplying so the uint64 cannot wrap; a wrapped value could look small and
    // pass.
    if (x > k_limit / 10) return std::nullopt;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > k_limit) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Consumes leading digits of a fraction; digits beyond what fits are dropped (precision only).
uint64_t leading_fraction(std::string_view& s, double& scale) {
  uint64_t x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    // Digits after an overflow are still consumed but ignored, and scale stops growing with them,
    // so only the precision is lost.
    if (overflow) continue;
    if (x > (k_limit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > k_limit) {
      overflow = true;
      continue;
    }
    x = y;
    // Scale is 10 to the number of digits kept: ".25" gives x=25 and scale=100.
    scale *= 10;
  }
  s.remove_prefix(i);
  return x;
}

std::optional<uint64_t> unit_nanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" /* U+00B5 micro sign */ ||
      unit == "\xce\xbcs" /* U+03BC Greek mu */) {
    return 1000;
  }
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return uint64_t{1000} * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return std::nullopt;
}

// Writes the fraction v/10^precision (".25"), without trailing zeros and without the point when
// the fraction is zero, in front of `out` position `w`; returns the integer part.
uint64_t format_fraction(char* buf, int& w, uint64_t v, int precision) {
  bool print = false;
  // Digits come from the low end, so trailing zeros are skipped until the first nonzero one. For
  // v=1500000 and precision 6 this writes ".5" and returns 1.
  for (int i = 0; i < precision; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void format_int(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  const auto invalid = [&] { return Fail(Errorf("time: invalid duration {}", QuoteBytes(orig))); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // "-0" and "+0" also land here.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || is_digit(s[0]))) return invalid();
    size_t before = s.size();
    std::optional<uint64_t> whole = leading_int(s);
    if (!whole) return invalid();
    uint64_t v = *whole;
    bool digits_before = before != s.size();

    uint64_t fraction = 0;
    double scale = 1;
    bool digits_after = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      fraction = leading_fraction(s, scale);
      digits_after = at != s.size();
    }
    if (!digits_before && !digits_after) return invalid();  // ".s", "-.s"

    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !is_digit(s[i])) ++i;
    if (i == 0) return Fail(Errorf("time: missing unit in duration {}", QuoteBytes(orig)));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    std::optional<uint64_t> unit = unit_nanoseconds(unit_text);
    if (!unit) {
      return Fail(
          Errorf("time: unknown unit {} in duration {}", QuoteBytes(unit_text), QuoteBytes(orig)));
    }
    // Keeps v*unit within 2^63 before multiplying.
    if (v > k_limit / *unit) return invalid();
    v *= *unit;
    if (fraction > 0) {
      // A double is exact enough here: the fraction of the largest unit is at most 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(fraction) *
                                 (static_cast<double>(*unit) / scale));
      if (v > k_limit) return invalid();
    }
    total += v;
    if (total > k_limit) return invalid();
  }
  // The unsigned negation turns a total of exactly 2^63 into the smallest int64.
  if (negative) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > k_limit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  // The longest output, -2562047h47m16.854775808s, takes 25 bytes.
  char buf[32];
  int w = sizeof buf;
  const int64_t count = duration.count();
  const bool negative = count < 0;
  uint64_t u = static_cast<uint64_t>(count);
  // The unsigned negation gives 2^63 for the smallest int64, which a signed negation could not
  // hold.
  if (negative) u = 0 - u;

  constexpr uint64_t k_second = 1000 * 1000 * 1000;
  if (u < k_second) {
    // Below one second a single smaller unit is used, like 1.2ms.
    int precision = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    // 999 ns prints "999ns". 1500 ns uses precision 3 and gives "1.5µs".
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000 * 1000) {
      precision = 3;
      buf[--w] = '\xb5';  // U+00B5 micro sign, two bytes
      buf[--w] = '\xc2';
    } else {
      precision = 6;
      buf[--w] = 'm';
    }
    u = format_fraction(buf, w, u, precision);
    format_int(buf, w, u);
  } else {
    buf[--w] = 's';
    u = format_fraction(buf, w, u, 9);
    // 90.5 s gives the fraction ".5", then u=90: seconds 30, minutes 1, so "1m30.5s". 3600 s gives
    // "1h0m0s", because format_int writes zero as "0".
    format_int(buf, w, u % 60);  // seconds
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      format_int(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        format_int(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

}  // namespace tessaline::util
