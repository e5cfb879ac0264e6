/*
 * Builds the default trust policy, appends entries to the policy's trust-root lists, and checks a
 * loaded or edited policy before use. Each Add method moves its arguments into one new entry at
 * the end of the matching TrustRoots list, and leaves any field it takes no argument for empty.
 * GetGPGFingerprints and Validate only read the lists. Validate looks at the lists in a fixed
 * order (GPG, cosign, OIDC, KMS, local) and returns the first failure it finds. For local keys it
 * also touches the filesystem.
 */
#include "config/trust_policy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace tessaline::config {

// Only TSARoots is filled; the certificate text of both time-stamp authorities is left empty.
// Verification, Version and TransparencyLog keep their member defaults.
TrustPolicy DefaultTrustPolicy() {
  TrustPolicy policy;
  policy.TrustRoots.TSARoots = {
      TSARoot{k_digicert_tsa_name, "", k_digicert_tsa_url},
      TSARoot{k_sectigo_tsa_name, "", k_sectigo_tsa_url},
  };
  return policy;
}

void TrustPolicy::AddOIDCIdentity(std::string issuer, std::string subject,
                                  std::string subject_regex, std::string description) {
  // FulcioRootPath has no parameter and stays empty.
  OIDCIdentity entry;
  entry.Issuer = std::move(issuer);
  entry.Subject = std::move(subject);
  entry.SubjectRegex = std::move(subject_regex);
  entry.Description = std::move(description);
  TrustRoots.OIDCIdentities.push_back(std::move(entry));
}

void TrustPolicy::AddKMSKey(std::string provider, std::string key_id, std::string region,
                            std::string description) {
  // PublicKeyPath and Fingerprint have no parameter and stay empty.
  KMSKey entry;
  entry.Provider = std::move(provider);
  entry.KeyID = std::move(key_id);
  entry.Region = std::move(region);
  entry.Description = std::move(description);
  TrustRoots.KMSKeys.push_back(std::move(entry));
}

void TrustPolicy::AddLocalKey(std::string path, std::string key_id, std::string fingerprint,
                              std::string description) {
  TrustRoots.LocalKeys.push_back(
      LocalKey{std::move(path), std::move(key_id), std::move(fingerprint), std::move(description)});
}

void TrustPolicy::AddTSARoot(std::string name, std::string certificate_path, std::string url) {
  // The certificate_path argument lands in TSARoot::Certificate, the same field the policy file
  // reads under "certificate".
  TrustRoots.TSARoots.push_back(
      TSARoot{std::move(name), std::move(certificate_path), std::move(url)});
}

void TrustPolicy::AddGPGKey(std::string fingerprint, std::string key_id, std::string user_id,
                            std::string public_key_path, std::string key_server,
                            std::string description) {
  TrustRoots.GPGKeys.push_back(GPGKey{std::move(fingerprint), std::move(key_id), std::move(user_id),
                                      std::move(public_key_path), std::move(key_server),
                                      std::move(description)});
}

void TrustPolicy::AddCosignKey(std::string method, std::string key_ref, std::string key_id,
                               std::string public_key_path, std::string oidc_issuer,
                               std::string oidc_subject, std::string description) {
  // OIDCSubjectRegex has no parameter and stays empty.
  CosignKey entry;
  entry.Method = std::move(method);
  entry.KeyRef = std::move(key_ref);
  entry.KeyID = std::move(key_id);
  entry.PublicKeyPath = std::move(public_key_path);
  entry.OIDCIssuer = std::move(oidc_issuer);
  entry.OIDCSubject = std::move(oidc_subject);
  entry.Description = std::move(description);
  TrustRoots.CosignKeys.push_back(std::move(entry));
}

std::vector<std::string> TrustPolicy::GetGPGFingerprints() const {
  std::vector<std::string> fingerprints;
  for (const GPGKey& key : TrustRoots.GPGKeys) {
    // A fingerprint wins over a key id. For example, {Fingerprint "", KeyID "ABCD"} yields "ABCD",
    // and an entry with both empty yields nothing.
    if (!key.Fingerprint.empty()) {
      fingerprints.push_back(key.Fingerprint);
    } else if (!key.KeyID.empty()) {
      fingerprints.push_back(key.KeyID);
    }
  }
  return fingerprints;
}

util::Result<void> TrustPolicy::Validate() const {
  const config::TrustRoots& roots = TrustRoots;
  // TSA roots do not count here. A required policy whose only roots are time-stamp authorities, as
  // the default one has, fails this check.
  if (Verification.Required && roots.OIDCIdentities.empty() && roots.KMSKeys.empty() &&
      roots.LocalKeys.empty() && roots.GPGKeys.empty() && roots.CosignKeys.empty()) {
    return util::Failf("verification required but no trust roots configured");
  }
  // Error messages carry the zero-based index into the list, so the third GPG entry is reported as
  // "GPG key 2".
  for (size_t i = 0; i < roots.GPGKeys.size(); ++i) {
    const GPGKey& key = roots.GPGKeys[i];
    if (key.Fingerprint.empty() && key.KeyID.empty()) {
      return util::Failf("GPG key {}: fingerprint or keyid is required", i);
    }
  }
  for (size_t i = 0; i < roots.CosignKeys.size(); ++i) {
    const CosignKey& key = roots.CosignKeys[i];
    if (key.Method.empty()) {
      return util::Failf("cosign key {}: method is required (key or keyless)", i);
    }
    // Only the methods "key" and "keyless" get extra field checks. Any other non-empty method
    // passes.
    if (key.Method == "key" && key.KeyRef.empty() && key.PublicKeyPath.empty()) {
      return util::Failf(
          "cosign key {}: key_ref or public_key_path is required for key-based method", i);
    }
    if (key.Method == "keyless" && key.OIDCIssuer.empty()) {
      return util::Failf("cosign key {}: oidc_issuer is required for keyless method", i);
    }
  }
  for (size_t i = 0; i < roots.OIDCIdentities.size(); ++i) {
    const OIDCIdentity& identity = roots.OIDCIdentities[i];
    if (identity.Issuer.empty()) return util::Failf("OIDC identity {}: issuer is required", i);
    // Either form of subject is enough. Both may be set.
    if (identity.Subject.empty() && identity.SubjectRegex.empty()) {
      return util::Failf("OIDC identity {}: subject or subject_regex is required", i);
    }
  }
  for (size_t i = 0; i < roots.KMSKeys.size(); ++i) {
    const KMSKey& key = roots.KMSKeys[i];
    if (key.Provider.empty()) return util::Failf("KMS key {}: provider is required", i);
    if (key.KeyID.empty()) return util::Failf("KMS key {}: key_id is required", i);
  }
  for (size_t i = 0; i < roots.LocalKeys.size(); ++i) {
    const LocalKey& key = roots.LocalKeys[i];
    if (key.Path.empty()) return util::Failf("local key {}: path is required", i);
    // The path must exist and be reachable by stat, for example a missing file or a directory
    // without search permission fails. Its contents are not read here.
    struct stat st {};
    if (::stat(key.Path.c_str(), &st) != 0) {
      util::Error cause = util::SysError("stat", key.Path, errno);
      // The message combines the index, the path and the system error's text, and the system error
      // is kept as the wrapped cause.
      std::string message =
          fmt::format("local key {}: cannot access {}: {}", i, key.Path, cause.message());
      return util::Fail(util::WrapAs(std::move(cause), std::move(message)));
    }
  }
  return {};
}

}  // namespace tessaline::config
