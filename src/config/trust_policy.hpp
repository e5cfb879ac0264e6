// The trust policy: whom the node trusts to sign manifests, and how strictly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::config {

inline constexpr const char* k_default_trust_policy_version = "1.0";
inline constexpr const char* k_default_rekor_url = "https://rekor.sigstore.dev";
inline constexpr const char* k_digicert_tsa_name = "DigiCert";
inline constexpr const char* k_digicert_tsa_url = "http://timestamp.digicert.com";
inline constexpr const char* k_sectigo_tsa_name = "Sectigo";
inline constexpr const char* k_sectigo_tsa_url = "http://timestamp.sectigo.com";

struct Verification {
  bool Required = true;
  int64_t MinimumSignatures = 1;
  bool AllowExpiredCerts = true;

  bool operator==(const Verification&) const = default;
};

struct OIDCIdentity {
  std::string Issuer;
  std::string Subject;
  std::string SubjectRegex;
  std::string FulcioRootPath;
  std::string Description;

  bool operator==(const OIDCIdentity&) const = default;
};

struct KMSKey {
  std::string Provider;
  std::string KeyID;
  std::string Region;
  std::string PublicKeyPath;
  std::string Fingerprint;
  std::string Description;

  bool operator==(const KMSKey&) const = default;
};

struct LocalKey {
  std::string Path;
  std::string KeyID;
  std::string Fingerprint;
  std::string Description;

  bool operator==(const LocalKey&) const = default;
};

struct GPGKey {
  std::string Fingerprint;
  std::string KeyID;
  std::string UserID;
  std::string PublicKeyPath;
  std::string KeyServer;
  std::string Description;

  bool operator==(const GPGKey&) const = default;
};

struct CosignKey {
  std::string Method;
  std::string KeyRef;
  std::string KeyID;
  std::string PublicKeyPath;
  std::string OIDCIssuer;
  std::string OIDCSubject;
  std::string OIDCSubjectRegex;
  std::string Description;

  bool operator==(const CosignKey&) const = default;
};

struct TSARoot {
  std::string Name;
  std::string Certificate;
  std::string URL;

  bool operator==(const TSARoot&) const = default;
};

struct TrustRoots {
  std::vector<OIDCIdentity> OIDCIdentities;
  std::vector<KMSKey> KMSKeys;
  std::vector<LocalKey> LocalKeys;
  std::vector<GPGKey> GPGKeys;
  std::vector<CosignKey> CosignKeys;
  std::vector<TSARoot> TSARoots;

  bool operator==(const TrustRoots&) const = default;
};

struct TransparencyLog {
  bool Required = false;
  std::string URL = k_default_rekor_url;
  std::string PublicKeyPath;

  bool operator==(const TransparencyLog&) const = default;
};

struct TrustPolicy {
  std::string Version = k_default_trust_policy_version;
  config::Verification Verification;
  config::TrustRoots TrustRoots;
  config::TransparencyLog TransparencyLog;

  // Each appends one entry at the end of its list, without looking for duplicates.
  void AddOIDCIdentity(std::string issuer, std::string subject, std::string subject_regex,
                       std::string description);
  void AddKMSKey(std::string provider, std::string key_id, std::string region,
                 std::string description);
  void AddLocalKey(std::string path, std::string key_id, std::string fingerprint,
                   std::string description);
  void AddTSARoot(std::string name, std::string certificate_path, std::string url);
  void AddGPGKey(std::string fingerprint, std::string key_id, std::string user_id,
                 std::string public_key_path, std::string key_server, std::string description);
  void AddCosignKey(std::string method, std::string key_ref, std::string key_id,
                    std::string public_key_path, std::string oidc_issuer, std::string oidc_subject,
                    std::string description);

  // For each GPG entry in order: its fingerprint, else its key id; entries with neither are
  // skipped.
  std::vector<std::string> GetGPGFingerprints() const;

  // Checks the policy for entries that cannot work; the first problem found is the error.
  util::Result<void> Validate() const;

  bool operator==(const TrustPolicy&) const = default;
};

// The policy a node has without a policy file: signatures required, no trust roots besides the
// DigiCert and Sectigo time-stamp authorities, the public Rekor log.
TrustPolicy DefaultTrustPolicy();

}  // namespace tessaline::config
