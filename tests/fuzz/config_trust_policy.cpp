// The trust policy is YAML that the trust commands also write back. Any bytes must decode to a
// policy or an error; a decoded policy must encode, and the written text must read back as the
// same policy (an empty list is left out of the file, so it reads back as its default).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/trust_policy_file.hpp"
#include "util/utf8.hpp"

namespace {

using tessaline::config::TrustPolicy;

bool all_text_valid(const TrustPolicy& p) {
  auto ok = [](const std::string& s) { return tessaline::util::IsValidUTF8(s); };
  if (!ok(p.Version) || !ok(p.TransparencyLog.URL) || !ok(p.TransparencyLog.PublicKeyPath)) {
    return false;
  }
  for (const auto& e : p.TrustRoots.OIDCIdentities) {
    if (!ok(e.Issuer) || !ok(e.Subject) || !ok(e.SubjectRegex) || !ok(e.FulcioRootPath) ||
        !ok(e.Description)) {
      return false;
    }
  }
  for (const auto& e : p.TrustRoots.KMSKeys) {
    if (!ok(e.Provider) || !ok(e.KeyID) || !ok(e.Region) || !ok(e.PublicKeyPath) ||
        !ok(e.Fingerprint) || !ok(e.Description)) {
      return false;
    }
  }
  for (const auto& e : p.TrustRoots.LocalKeys) {
    if (!ok(e.Path) || !ok(e.KeyID) || !ok(e.Fingerprint) || !ok(e.Description)) return false;
  }
  for (const auto& e : p.TrustRoots.GPGKeys) {
    if (!ok(e.Fingerprint) || !ok(e.KeyID) || !ok(e.UserID) || !ok(e.PublicKeyPath) ||
        !ok(e.KeyServer) || !ok(e.Description)) {
      return false;
    }
  }
  for (const auto& e : p.TrustRoots.CosignKeys) {
    if (!ok(e.Method) || !ok(e.KeyRef) || !ok(e.KeyID) || !ok(e.PublicKeyPath) ||
        !ok(e.OIDCIssuer) || !ok(e.OIDCSubject) || !ok(e.OIDCSubjectRegex) || !ok(e.Description)) {
      return false;
    }
  }
  for (const auto& e : p.TrustRoots.TSARoots) {
    if (!ok(e.Name) || !ok(e.Certificate) || !ok(e.URL)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto policy = tessaline::config::ParseTrustPolicy(input);
  if (!policy) return 0;
  auto text = tessaline::config::EncodeTrustPolicy(*policy);
  if (!text) {
    // Only text that YAML cannot hold is refused.
    if (all_text_valid(*policy)) std::abort();
    return 0;
  }
  auto back = tessaline::config::ParseTrustPolicy(*text);
  if (!back) std::abort();
  TrustPolicy expected = *policy;
  if (expected.TrustRoots.TSARoots.empty()) {
    expected.TrustRoots.TSARoots = tessaline::config::DefaultTrustPolicy().TrustRoots.TSARoots;
  }
  if (!(*back == expected)) std::abort();
  return 0;
}
