/*
 * Checks detached OpenPGP signatures by writing the signature and the content to temporary files,
 * running gpg on them and reading only its status output. A result is then adjusted in a fixed
 * order: the parsed status, then a failed tool run, then the trusted-key check. The gpg path is
 * resolved once by NewGPGVerifier, while the trusted list in the stored configuration can be
 * replaced or extended later.
 */
#include "verify/gpg_verifier.hpp"

#include <utility>

#include "util/process.hpp"
#include "verify/gpg_status.hpp"
#include "verify/tool_run.hpp"
#include "verify/tool_temp_file.hpp"

namespace tessaline::verify {

// Lets callers tell an untrusted signer apart from a signature that failed to verify.
const util::ErrorIdentity ErrGPGSignerNotTrusted{"gpg signer not trusted"};

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // For example, entry "89ABCDEF" is a suffix of key id "0123456789ABCDEF", so a short key id in
  // the list matches the long one.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

util::Result<GPGVerifier> NewGPGVerifier(GPGVerifierConfig config) {
  if (config.GPGBinary.empty()) config.GPGBinary = "gpg";
  // The path is resolved once here; each later run uses the resolved path rather than searching
  // again.
  auto path = util::LookPath(config.GPGBinary);
  if (!path) return util::Fail(util::Wrap(std::move(path).error(), "gpg binary not found"));
  return GPGVerifier(std::move(config), std::move(*path));
}

void GPGVerifier::AddTrustedKey(std::string key) {
  m_config.TrustedKeyIDs.push_back(std::move(key));
}

void GPGVerifier::SetTrustedKeys(std::vector<std::string> keys) {
  m_config.TrustedKeyIDs = std::move(keys);
}

bool GPGVerifier::is_trusted(std::string_view key_id, std::string_view fingerprint) const {
  // An empty list trusts every signer unless RequireTrustedKeys is set, in which case it trusts
  // none.
  if (m_config.TrustedKeyIDs.empty()) return !m_config.RequireTrustedKeys;
  const std::string key = upper(key_id);
  const std::string print = upper(fingerprint);
  for (const std::string& entry : m_config.TrustedKeyIDs) {
    // An empty entry would be a suffix of every key.
    if (entry.empty()) continue;
    const std::string wanted = upper(entry);
    // Both sides are upper-cased, so hex in either case matches. An empty key id or fingerprint is
    // never compared, because any entry would otherwise be tested against an empty string.
    if ((!key.empty() && (wanted == key || ends_with(key, wanted))) ||
        (!print.empty() && (wanted == print || ends_with(print, wanted)))) {
      return true;
    }
  }
  return false;
}

util::Result<GPGVerifyResult> GPGVerifier::VerifyDetached(const EnforcementContext& context,
                                                          std::string_view content,
                                                          std::string_view signature) const {
  // Both files must exist while gpg runs, so they are kept as locals until the function returns.
  auto signature_file = ToolTempFile::Create(m_config.TempDir, "gpgsig-", ".asc");
  if (!signature_file) {
    return util::Fail(util::Wrap(std::move(signature_file).error(), "failed to create temp file"));
  }
  if (auto written = signature_file->write(signature); !written) {
    return util::Fail(util::Wrap(std::move(written).error(), "failed to write signature"));
  }
  auto content_file = ToolTempFile::Create(m_config.TempDir, "gpgcontent-");
  if (!content_file) {
    return util::Fail(util::Wrap(std::move(content_file).error(), "failed to create temp file"));
  }
  if (auto written = content_file->write(content); !written) {
    return util::Fail(util::Wrap(std::move(written).error(), "failed to write content"));
  }

  std::vector<std::string> argv{m_binary_path};
  if (m_config.AutoFetchKeys && !m_config.KeyServer.empty()) {
    argv.insert(argv.end(),
                {"--keyserver", m_config.KeyServer, "--keyserver-options", "auto-key-retrieve"});
  }
  if (!m_config.HomeDir.empty()) argv.insert(argv.end(), {"--homedir", m_config.HomeDir});
  // "--status-fd 1" sends the machine-readable status lines to standard output, which is the only
  // stream parsed. "--batch" keeps gpg from prompting. The signature file comes before the content
  // file.
  argv.insert(argv.end(), {"--batch", "--status-fd", "1", "--verify", signature_file->path(),
                           content_file->path()});
  ToolRun run = RunTool(context, std::move(argv));

  // Only the status descriptor is read: gpg's messages for people on standard error repeat the
  // signer's user id, which the signer chose.
  GPGVerifyResult result = ParseGPGStatus(run.stdout_data);
  if (run.failure) {
    result.Valid = false;
    // An error already taken from the status lines is more specific, so the tool failure fills
    // Error only when none was set.
    if (!result.Error)
      result.Error =
          util::WrapAs(*run.failure, "GPG verification failed: " + run.failure->message());
  }
  // The trust check runs only for signatures that both gpg's status and the run left valid; an
  // untrusted signer replaces any earlier error.
  if (result.Valid) {
    if (is_trusted(result.KeyID, result.Fingerprint)) {
      result.IsTrusted = true;
    } else {
      result.Valid = false;
      result.Error = util::Errorf("signer {} is not in trusted key list", result.KeyID)
                         .with_identity(ErrGPGSignerNotTrusted);
    }
  }
  return result;
}

util::Result<GPGVerifyResult> GPGVerifier::verifyGPGSignature(
    const EnforcementContext& context, const shared::TessalineManifest& manifest,
    const shared::ManifestSignature& signature) const {
  // The copy keeps the caller's manifest unchanged while the signatures are removed from the
  // signed form.
  shared::TessalineManifest unsigned_copy = manifest;
  unsigned_copy.Signatures.clear();
  return VerifyDetached(context, unsigned_copy.marshal_json(), signature.Sig);
}

}  // namespace tessaline::verify
