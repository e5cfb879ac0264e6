/*
 * Checks one cosign signature record by writing the manifest's canonical payload, the signature
 * and any certificate into temporary files, then running `cosign verify-blob` on them.
 * VerifyManifestSignature canonicalizes a copy of the manifest with its signatures removed and
 * sends the record to verify_key or verify_keyless. Each of those first looks up the matching
 * entry in the configured TrustedKeys, then builds the command line from that entry rather than
 * from the record. A missing entry or a failing tool run becomes a result with Error set. Only
 * canonicalization and temporary-file failures use the error side.
 */
#include "verify/cosign_verifier.hpp"

#include <utility>

#include "json/canonical.hpp"
#include "util/process.hpp"
#include "verify/tool_run.hpp"
#include "verify/tool_temp_file.hpp"

namespace tessaline::verify {
namespace {

// The prefix marks cosign key ids, and it is stripped from the key id before the trust policy
// lookup.
constexpr std::string_view k_cosign_prefix = "cosign:";

// substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
// than throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Makes a temporary file in `dir` and writes `data` into it. The file is returned only when both
// steps succeed, and each failure is wrapped with its own message.
util::Result<ToolTempFile> temp_file_with(const std::string& dir, std::string_view prefix,
                                          std::string_view suffix, std::string_view data) {
  auto file = ToolTempFile::Create(dir, prefix, suffix);
  if (!file) return util::Fail(util::Wrap(std::move(file).error(), "failed to create temp file"));
  if (auto written = file->write(data); !written) {
    return util::Fail(util::Wrap(std::move(written).error(), "failed to write temp file"));
  }
  return file;
}

// "%v: %s": the failure, then what the tool said on standard error.
util::Error tool_failure(std::string_view context, const util::Error& failure,
                         std::string_view stderr_text) {
  // The message joins the context, the failure's own message and the tool's standard error, in
  // that order.
  return util::WrapAs(failure, fmt::format("{}: {}: {}", context, failure.message(), stderr_text));
}

}  // namespace

bool IsCosignSignature(const shared::ManifestSignature& signature) {
  return signature.Algorithm == "cosign-ecdsa-p256" ||
         starts_with(signature.KeyID, k_cosign_prefix);
}

CosignVerifier NewCosignVerifier(CosignVerifierConfig config) {
  // An empty name falls back to "cosign" here too, because the config's default can be overwritten
  // with an empty string.
  if (config.CosignBinary.empty()) config.CosignBinary = "cosign";
  auto path = util::LookPath(config.CosignBinary);
  // A missing executable still yields a verifier, with an empty path and m_available false.
  if (!path) return CosignVerifier(std::move(config), std::string(), false);
  return CosignVerifier(std::move(config), std::move(*path), true);
}

util::Result<CosignVerifyResult> CosignVerifier::VerifyManifestSignature(
    const EnforcementContext& context, const shared::TessalineManifest& manifest,
    const shared::ManifestSignature& signature) const {
  // Reported as an invalid result rather than on the error side.
  if (!m_available) {
    CosignVerifyResult result;
    result.Error = util::Error("cosign binary not found on PATH");
    return result;
  }
  // Always the model's own encoding, never the bytes the manifest was read from: what cosign
  // signed on the build side is the canonical form of that encoding.
  shared::TessalineManifest unsigned_copy = manifest;
  // Clearing the signatures keeps the payload the same whichever signatures the manifest carries,
  // including the one being checked.
  unsigned_copy.Signatures.clear();
  auto content = json::CanonicalizeJSON(unsigned_copy.marshal_json());
  if (!content) {
    return util::Fail(util::Wrap(std::move(content).error(), "failed to canonicalize manifest"));
  }
  // Keyless when the key id says so, or when the record carries both an issuer and a certificate.
  // For example, key id "cosign:abc" with an empty issuer goes to verify_key.
  const bool keyless = starts_with(signature.KeyID, "cosign:keyless") ||
                       (!signature.Issuer.empty() && !signature.Certificate.empty());
  return keyless ? verify_keyless(context, *content, signature)
                 : verify_key(context, *content, signature);
}

util::Result<CosignVerifyResult> CosignVerifier::verify_key(
    const EnforcementContext& context, const std::string& content,
    const shared::ManifestSignature& signature) const {
  CosignVerifyResult result;
  result.Method = "key";
  result.KeyRef = signature.KeyID;

  std::string_view name = signature.KeyID;
  // The policy may list the key with or without the prefix. For example, "cosign:release" matches
  // KeyRef "release" or "cosign:release", or KeyID "release".
  if (starts_with(name, k_cosign_prefix)) name.remove_prefix(k_cosign_prefix.size());
  const config::CosignKey* entry = nullptr;
  // An empty name names no entry (and empty entry fields match nothing).
  if (!name.empty()) {
    for (const config::CosignKey& key : m_config.TrustedKeys) {
      if ((!key.KeyRef.empty() && (key.KeyRef == name || key.KeyRef == signature.KeyID)) ||
          (!key.KeyID.empty() && key.KeyID == name)) {
        entry = &key;
        break;
      }
    }
  }
  // An unknown key is rejected before cosign runs, so the record's key id is never used as a key
  // reference.
  if (entry == nullptr) {
    result.Error = util::Errorf("cosign key not in trust policy: {}", signature.KeyID);
    return result;
  }
  // A configured public key file is preferred; otherwise the entry's KeyRef is handed to cosign as
  // the --key argument.
  const std::string& key_ref = entry->PublicKeyPath.empty() ? entry->KeyRef : entry->PublicKeyPath;

  // Both files must exist before cosign starts, and a failure here returns on the error side.
  TRY_ASSIGN(ToolTempFile content_file,
             temp_file_with(m_config.TempDir, "cosign-verify-content-", "", content));
  TRY_ASSIGN(ToolTempFile signature_file,
             temp_file_with(m_config.TempDir, "cosign-verify-sig-", "", signature.Sig));

  // The content file is appended last, after all options, as the blob argument.
  std::vector<std::string> argv{m_binary_path, "verify-blob", "--key",
                                key_ref,       "--signature", signature_file.path()};
  if (!m_config.RekorURL.empty()) {
    argv.insert(argv.end(), {"--rekor-url", m_config.RekorURL});
  } else {
    // Without a Rekor URL, key-based signatures skip the transparency log check.
    argv.push_back("--insecure-ignore-tlog");
  }
  argv.push_back(content_file.path());
  ToolRun run = RunTool(context, std::move(argv));
  if (run.failure) {
    result.Error = tool_failure("cosign verify-blob failed", *run.failure, run.stderr_data);
    return result;
  }
  // The identity comes from the trust entry's description, not from anything the signature record
  // claims.
  result.Valid = true;
  result.IsTrusted = true;
  result.Identity = entry->Description;
  return result;
}

util::Result<CosignVerifyResult> CosignVerifier::verify_keyless(
    const EnforcementContext& context, const std::string& content,
    const shared::ManifestSignature& signature) const {
  CosignVerifyResult result;
  result.Method = "keyless";
  result.Issuer = signature.Issuer;
  result.Identity = signature.Subject;

  const config::CosignKey* entry = nullptr;
  // Only keyless entries are considered, and an empty issuer or subject on an entry matches any
  // value from the record at this step.
  for (const config::CosignKey& key : m_config.TrustedKeys) {
    if (key.Method != "keyless") continue;
    if (!key.OIDCIssuer.empty() && key.OIDCIssuer != signature.Issuer) continue;
    if (!key.OIDCSubject.empty() && key.OIDCSubject != signature.Subject) continue;
    entry = &key;
    break;
  }
  if (entry == nullptr) {
    result.Error = util::Errorf(
        "cosign keyless identity not trusted (no matching keyless trust entry): issuer={}, "
        "subject={}",
        signature.Issuer, signature.Subject);
    return result;
  }
  // The first match is final: an entry that would let any certificate through is refused rather
  // than passed over for a later one.
  if (entry->OIDCSubject.empty() && entry->OIDCSubjectRegex.empty()) {
    result.Error = util::Error(
        "cosign keyless trust entry pins no certificate identity (subject or subject-regex "
        "required); refusing match-any verification");
    return result;
  }
  // An entry without an issuer matched every issuer in the loop above. Refusing it here means the
  // issuer passed to cosign always comes from the policy.
  if (entry->OIDCIssuer.empty()) {
    result.Error =
        util::Error("cosign keyless trust entry pins no OIDC issuer; refusing verification");
    return result;
  }

  TRY_ASSIGN(ToolTempFile content_file,
             temp_file_with(m_config.TempDir, "cosign-verify-content-", "", content));
  TRY_ASSIGN(ToolTempFile signature_file,
             temp_file_with(m_config.TempDir, "cosign-verify-sig-", "", signature.Sig));
  std::optional<ToolTempFile> certificate_file;
  // Without a certificate in the record, no --certificate option is passed.
  if (!signature.Certificate.empty()) {
    TRY_ASSIGN(certificate_file, temp_file_with(m_config.TempDir, "cosign-verify-cert-", ".pem",
                                                signature.Certificate));
  }

  std::vector<std::string> argv{m_binary_path, "verify-blob", "--signature", signature_file.path()};
  if (certificate_file) argv.insert(argv.end(), {"--certificate", certificate_file->path()});
  // The record's Issuer and Subject only select the entry; the entry's own values are what cosign
  // checks against.
  argv.insert(argv.end(), {"--certificate-oidc-issuer", entry->OIDCIssuer});
  // An exact subject takes precedence over a regex when the entry has both.
  if (!entry->OIDCSubject.empty()) {
    argv.insert(argv.end(), {"--certificate-identity", entry->OIDCSubject});
  } else {
    argv.insert(argv.end(), {"--certificate-identity-regexp", entry->OIDCSubjectRegex});
  }
  // Unlike verify_key, no --insecure-ignore-tlog is added when the Rekor URL is empty.
  if (!m_config.RekorURL.empty()) argv.insert(argv.end(), {"--rekor-url", m_config.RekorURL});
  argv.push_back(content_file.path());
  ToolRun run = RunTool(context, std::move(argv));
  if (run.failure) {
    result.Error = tool_failure("cosign keyless verify-blob failed", *run.failure, run.stderr_data);
    return result;
  }
  result.Valid = true;
  result.IsTrusted = true;
  // The reported identity is the pinned subject, or the regex itself when only a regex is pinned.
  result.Identity = entry->OIDCSubject.empty() ? entry->OIDCSubjectRegex : entry->OIDCSubject;
  return result;
}

}  // namespace tessaline::verify
