/*
 * Turns gpg's status output into one GPGVerifyResult. Each line goes through apply_line, which
 * tests it against anchored patterns and updates the shared result, so later lines overwrite
 * earlier fields. A bad signature is also remembered in a flag that outlives the lines, and the
 * flag is applied after the last line.
 */
#include "verify/gpg_status.hpp"

#include <re2/re2.h>

#include <string>

namespace tessaline::verify {
namespace {

struct StatusPatterns {
  // The "^" anchors each pattern at the start of one line, because every line is matched on its
  // own.
  RE2 good_sig{R"(^\[GNUPG:\] GOODSIG ([A-F0-9]+) (.+))"};
  RE2 bad_sig{R"(^\[GNUPG:\] BADSIG)"};
  RE2 no_pubkey{R"(^\[GNUPG:\] NO_PUBKEY ([A-F0-9]+))"};
  RE2 valid_sig{R"(^\[GNUPG:\] VALIDSIG ([A-F0-9]+) (\d{4}-\d{2}-\d{2}) (\d+))"};
  RE2 trust{R"(^\[GNUPG:\] TRUST_(\w+))"};
};

const StatusPatterns& patterns() {
  // Compiled once, on first use; a function-local static is initialised only once, even when
  // threads race.
  static const StatusPatterns k_patterns;
  return k_patterns;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return text;
}

void apply_line(std::string_view line, GPGVerifyResult& result, bool& saw_bad_signature) {
  const StatusPatterns& p = patterns();
  re2::StringPiece text(line.data(), line.size());
  std::string first, second, third;
  if (RE2::PartialMatch(text, p.good_sig, &first, &second)) {
    result.Valid = true;
    result.KeyID = first;
    result.UserID = second;
    // A good signature clears an error left by an earlier line, such as NO_PUBKEY.
    result.Error.reset();
  }
  if (RE2::PartialMatch(text, p.bad_sig)) {
    result.Valid = false;
    result.Error = util::Error("bad signature - content was modified");
    // Kept so that a GOODSIG on a later line, which sets Valid again, cannot make the result
    // valid.
    saw_bad_signature = true;
  }
  if (RE2::PartialMatch(text, p.no_pubkey, &first)) {
    result.Valid = false;
    result.KeyID = first;
    result.Error = util::Errorf("public key {} not found", first);
  }
  if (RE2::PartialMatch(text, p.valid_sig, &first, &second, &third)) {
    result.Fingerprint = first;
    // Only the day is kept: "YYYY-MM-DD" becomes midnight UTC. A day that fails to parse leaves
    // SignedAt as it was.
    if (auto day = util::ParseRFC3339Timestamp(second + "T00:00:00Z")) result.SignedAt = *day;
  }
  // For example, TRUST_ULTIMATE gives "ultimate".
  if (RE2::PartialMatch(text, p.trust, &first)) result.TrustLevel = lower(first);
}

}  // namespace

GPGVerifyResult ParseGPGStatus(std::string_view status) {
  GPGVerifyResult result;
  bool saw_bad_signature = false;
  size_t start = 0;
  // "<=" also handles the text after the last line feed. Input ending in "\n" yields a final empty
  // line that matches nothing, and empty input is one empty line, which leaves the default invalid
  // result.
  while (start <= status.size()) {
    size_t end = status.find('\n', start);
    if (end == std::string_view::npos) end = status.size();
    apply_line(status.substr(start, end - start), result, saw_bad_signature);
    start = end + 1;
  }
  if (saw_bad_signature && result.Valid) {
    result.Valid = false;
    result.Error = util::Error("bad signature - content was modified");
  }
  return result;
}

}  // namespace tessaline::verify
