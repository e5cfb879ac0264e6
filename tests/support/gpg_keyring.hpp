// A real GnuPG keyring made at test time: a fresh home directory holding one signing key without
// a passphrase, for signing test content with gpg and verifying it through the code under test.
// The home directory and its gpg-agent are removed when the keyring goes away. A set-up step that
// fails throws std::runtime_error with gpg's own message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

class GPGKeyring {
 public:
  explicit GPGKeyring(std::string user_id = "Tessaline Test Signer <signer@tessaline.test>");
  ~GPGKeyring();
  GPGKeyring(const GPGKeyring&) = delete;
  GPGKeyring& operator=(const GPGKeyring&) = delete;

  // The --homedir of this keyring (short, so that gpg-agent's socket path fits).
  const std::string& home() const { return m_home; }
  const std::string& user_id() const { return m_user_id; }
  // 40 upper-case hex digits.
  const std::string& fingerprint() const { return m_fingerprint; }
  // The long key id: the last 16 digits of the fingerprint.
  std::string key_id() const { return m_fingerprint.substr(m_fingerprint.size() - 16); }

  // An ASCII-armoured detached signature over `content`.
  std::string sign(std::string_view content) const;
  std::string export_public_key() const;
  void import_public_key(const std::string& armoured) const;

 private:
  std::string gpg(const std::vector<std::string>& args, std::string_view input = {}) const;

  std::string m_home;
  std::string m_user_id;
  std::string m_fingerprint;
};

}  // namespace tessaline::testing
