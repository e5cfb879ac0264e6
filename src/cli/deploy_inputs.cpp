/*
 * Parses deploy's environment file and port argument into plain values. The environment file is
 * read with a size cap and cut into lines by hand, with a per-line length check and a map in which
 * a later name replaces an earlier one. Port parts go through a local integer reader that accepts
 * leading white space and a sign and stops at the first non-digit.
 */
#include "cli/deploy_inputs.hpp"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "util/fs.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::cli {

namespace {

// The same six characters as isspace in the C locale, without depending on the current locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A decimal integer at the start of `text` after white space, optionally signed; the rest is
// ignored. Nothing when there are no digits or the number does not fit.
std::optional<int64_t> leading_integer(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  // Reading into an unsigned magnitude rejects a second sign. A value beyond the uint64 range
  // gives result_out_of_range; both cases return nothing.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  constexpr uint64_t k_max = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    // The negative range reaches one further: "-9223372036854775808" gives magnitude k_max + 1,
    // which maps straight to INT64_MIN because negating it as int64 would overflow.
    if (magnitude > k_max + 1) return std::nullopt;
    return magnitude == k_max + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > k_max) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

}  // namespace

util::Result<std::map<std::string, std::string>> ParseEnvFile(std::string_view text) {
  std::map<std::string, std::string> entries;
  // Line numbers start at 1 for the error messages.
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A trailing "\n" leaves `text` empty, so no extra line is counted: "a=1\nb=2\n" yields two
    // lines.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The length is checked before trimming, so surrounding white space counts toward the limit.
    if (line.size() > k_env_file_line_limit) {
      return util::Failf("line {} is longer than {} bytes", number, k_env_file_line_limit);
    }
    line = util::TrimSpace(line);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // An empty name would reach the unit as an assignment systemd-nspawn refuses at start.
    if (equals == 0) return util::Failf("line {} has an empty variable name", number);
    // The value keeps quotes and any "=" after the first: "A=x=y" sets A to "x=y".
    entries[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return entries;
}

util::Result<std::map<std::string, std::string>> ReadEnvFile(const std::string& path) {
  TRY_ASSIGN(std::string text, util::ReadFile(path, k_env_file_size_limit));
  auto parsed = ParseEnvFile(text);
  // Parse errors get the quoted path prepended. Read errors pass through as ReadFile gave them.
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), util::Quote(path)));
  return parsed;
}

util::Result<PortMapping> ParsePortMapping(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view host = text.substr(0, colon);
    const std::string_view container = text.substr(colon + 1);
    auto host_port = leading_integer(host);
    // "8080:80" gives {8080, 80}; "80x:1" gives {80, 1} because trailing text is ignored; ":80"
    // fails on the host part. No port range is applied here, so "-5" yields -5.
    if (!host_port) return util::Failf("invalid host port: {}", util::EscapeControls(host));
    auto container_port = leading_integer(container);
    if (!container_port) {
      return util::Failf("invalid container port: {}", util::EscapeControls(container));
    }
    return PortMapping{*host_port, *container_port};
  }
  auto port = leading_integer(text);
  if (!port) return util::Failf("invalid port: {}", util::EscapeControls(text));
  // "8080" maps 8080 on both sides.
  return PortMapping{*port, *port};
}

}  // namespace tessaline::cli
