// Detached OpenPGP signatures checked by running gpg, and the signer judged against a list of
// trusted key ids or fingerprints.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/manifest.hpp"
#include "util/error.hpp"
#include "verify/enforcement_context.hpp"
#include "verify/gpg_verify_result.hpp"

namespace tessaline::verify {

// Carried by the error of a good signature whose key is not on the trusted list.
extern const util::ErrorIdentity ErrGPGSignerNotTrusted;

// The key server the default GPG verifier would fetch missing keys from (fetching is off unless a
// configuration turns it on).
inline constexpr const char* k_default_gpg_key_server = "hkps://keys.openpgp.org";

struct GPGVerifierConfig {
  std::string GPGBinary = "gpg";
  // gpg's --homedir; empty: gpg's own default keyring.
  std::string HomeDir;
  std::string KeyServer;
  // With a key server: let gpg fetch a missing signer key from it.
  bool AutoFetchKeys = false;
  // Key ids or fingerprints; see GPGVerifier::is_trusted.
  std::vector<std::string> TrustedKeyIDs;
  // An empty TrustedKeyIDs then trusts nobody, instead of every key in the keyring.
  bool RequireTrustedKeys = false;
  // Where the signature and content files go; the system temporary directory when empty.
  std::string TempDir;
};

class GPGVerifier {
 public:
  // `content` signed by the ASCII-armoured detached `signature`. A signature that does not
  // verify is a result with Valid false and Error set; the error side is only for temporary files
  // that could not be made: "failed to create temp file: %w", "failed to write signature: %w",
  // "failed to write content: %w".
  util::Result<GPGVerifyResult> VerifyDetached(const EnforcementContext& context,
                                               std::string_view content,
                                               std::string_view signature) const;

  // A manifest signature record whose `sig` is a detached signature over the manifest's JSON
  // form without its signatures (not canonicalised).
  util::Result<GPGVerifyResult> verifyGPGSignature(
      const EnforcementContext& context, const shared::TessalineManifest& manifest,
      const shared::ManifestSignature& signature) const;

  void AddTrustedKey(std::string key);
  const std::vector<std::string>& GetTrustedKeys() const { return m_config.TrustedKeyIDs; }
  void SetTrustedKeys(std::vector<std::string> keys);

  // Trusted when the list is empty (and not RequireTrustedKeys), or when an entry equals the key
  // id or the fingerprint ignoring case, or is a suffix of either (compared upper-cased). Empty
  // entries match nothing.
  bool is_trusted(std::string_view key_id, std::string_view fingerprint) const;

  const GPGVerifierConfig& config() const { return m_config; }
  const std::string& binary_path() const { return m_binary_path; }

 private:
  friend util::Result<GPGVerifier> NewGPGVerifier(GPGVerifierConfig config);
  GPGVerifier(GPGVerifierConfig config, std::string binary_path)
      : m_config(std::move(config)), m_binary_path(std::move(binary_path)) {}

  GPGVerifierConfig m_config;
  std::string m_binary_path;
};

// Error: "gpg binary not found: %w" when the executable is not on the search path (an empty
// GPGBinary means "gpg").
util::Result<GPGVerifier> NewGPGVerifier(GPGVerifierConfig config);

}  // namespace tessaline::verify
