// A test PKI made for real with OpenSSL at test time: signing keys of every manifest algorithm, a
// Fulcio-like root and intermediate that issue keyless-signer certificates (URI and e-mail SANs,
// both issuer extensions), a time-stamp authority whose tokens come from `openssl ts`, and a
// transparency-log key. Everything is written below one directory, so tests can name the files in
// a trust policy. A set-up step that fails throws std::runtime_error with OpenSSL's reason, which
// the test framework reports as the failure of the test that asked for it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::testing {

enum class KeyType { ed25519, ecdsa_p256, ecdsa_p384, rsa };

// A private key with its public half in the forms tests need.
class TestKey {
 public:
  static TestKey Generate(KeyType type);

  KeyType type() const { return m_type; }
  EVP_PKEY* get() const { return m_key.get(); }
  // The manifest algorithm name this key signs with ("ed25519", "ecdsa-p256-sha256",
  // "ecdsa-p384-sha384", "rsa-pss-sha256").
  std::string algorithm() const;
  std::string public_pem() const;   // "PUBLIC KEY" (SubjectPublicKeyInfo)
  std::string private_pem() const;  // "PRIVATE KEY" (PKCS #8)
  std::string public_der() const;
  // SHA-256 of public_der() as 64 lower-case hex digits.
  std::string fingerprint() const;

  // Signs `digest` as manifest signatures are made: Ed25519 over the digest bytes themselves,
  // ECDSA (DER) and RSA-PSS (SHA-256, MGF1-SHA-256) with the digest as the scheme's hash.
  // `rsa_salt_length` is the PSS salt length (-1: as long as the hash, -2: the largest possible).
  std::string sign_digest(std::string_view digest, int rsa_salt_length = -1) const;

 private:
  KeyType m_type = KeyType::ed25519;
  std::shared_ptr<EVP_PKEY> m_key;
};

struct CertificateOptions {
  std::string common_name;
  bool ca = false;
  std::vector<std::string> uri_sans;
  std::vector<std::string> email_sans;
  // For TLS servers: host names and IP addresses ("127.0.0.1", "::1").
  std::vector<std::string> dns_sans;
  std::vector<std::string> ip_sans;
  // Fulcio issuer extensions: 1.3.6.1.4.1.57264.1.1 holds the raw text, 1.3.6.1.4.1.57264.1.8
  // a DER UTF8String.
  std::optional<std::string> issuer_raw;
  std::optional<std::string> issuer_utf8;
  // OpenSSL short names such as "codeSigning" or "timeStamping".
  std::vector<std::string> extended_key_usage;
  bool critical_extended_key_usage = false;
  int64_t not_before = 0;  // seconds since the epoch; 0: an hour ago
  int64_t not_after = 0;   // 0: in ten years
};

class TestCertificate {
 public:
  TestCertificate() = default;
  TestCertificate(X509* cert, TestKey key);

  X509* get() const { return m_cert.get(); }
  const TestKey& key() const { return m_key; }
  std::string pem() const;
  std::string der() const;
  // Standard base64 of der(), as a signature record's "cert" may carry it.
  std::string base64_der() const;

 private:
  std::shared_ptr<X509> m_cert;
  TestKey m_key;
};

// Issues a certificate for `subject_key`, signed by `issuer` (self-signed when null).
TestCertificate IssueCertificate(const CertificateOptions& options, const TestKey& subject_key,
                                 const TestCertificate* issuer);

class TestPKI {
 public:
  // Files are written below `dir`, which must exist.
  explicit TestPKI(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return m_dir; }

  // One key per type, made on first use; the PEM public key is written to "<name>.pub" and its
  // path returned by public_key_path.
  const TestKey& key(KeyType type);
  std::string public_key_path(KeyType type);
  // Writes `content` to dir()/name and returns the path.
  std::string write(const std::string& name, const std::string& content) const;

  // Fulcio: a root and an intermediate (P-256); the bundle file holds both.
  const TestCertificate& fulcio_root();
  const TestCertificate& fulcio_intermediate();
  std::string fulcio_bundle_path();

  struct LeafOptions {
    KeyType key = KeyType::ecdsa_p256;
    std::vector<std::string> uri_sans;
    std::vector<std::string> email_sans;
    std::optional<std::string> issuer_raw;
    std::optional<std::string> issuer_utf8;
    int64_t not_before = 0;  // 0: an hour ago
    int64_t not_after = 0;   // 0: in ten minutes
  };
  // A short-lived keyless-signer certificate (code-signing EKU) issued by the intermediate; a new
  // key of `options.key` type each time.
  TestCertificate IssueFulcioLeaf(const LeafOptions& options);

  // The transparency-log key (P-256) and its PEM public key file.
  const TestKey& rekor_key();
  std::string rekor_public_key_path();

  // The time-stamp authority: a root, and a signing certificate with the critical timeStamping
  // extended key usage; the root file holds the root only.
  const TestCertificate& tsa_root();
  const TestCertificate& tsa_signer();
  std::string tsa_root_path();

  // An RFC 3161 token over `digest` (raw bytes), made by `openssl ts -query` and
  // `openssl ts -reply`; `hash` is the imprint's algorithm as openssl names it ("sha256",
  // "sha384"), and must match the digest's length. With `full_response` the whole
  // TimeStampResp is returned instead of the bare TimeStampToken. DER bytes.
  std::string TimestampToken(std::string_view digest, std::string_view hash = "sha256",
                             bool full_response = false);

 private:
  void ensure_fulcio();
  void ensure_tsa();

  std::filesystem::path m_dir;
  std::map<KeyType, TestKey> m_keys;
  std::optional<TestCertificate> m_fulcio_root;
  std::optional<TestCertificate> m_fulcio_intermediate;
  std::optional<TestKey> m_rekor_key;
  std::optional<TestCertificate> m_tsa_root;
  std::optional<TestCertificate> m_tsa_signer;
  int m_tsa_requests = 0;
};

// Seconds since the epoch, now.
int64_t unix_now();

}  // namespace tessaline::testing
