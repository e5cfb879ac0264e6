// X.509 certificates of keyless signers: parsing, the identity they bind (e-mail or URI SAN and
// the Fulcio issuer extensions) and path validation to a Fulcio root bundle.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"
#include "verify/openssl_handles.hpp"
#include "verify/public_key.hpp"

namespace tessaline::verify {

// The certificate extensions that carry the OIDC issuer, in the order they are checked.
inline constexpr std::array<std::string_view, 2> fulcioIssuerOIDs = {"1.3.6.1.4.1.57264.1.1",
                                                                     "1.3.6.1.4.1.57264.1.8"};

// A shared, immutable certificate.
class Certificate {
 public:
  Certificate() = default;
  // Takes ownership of `cert`.
  explicit Certificate(X509* cert) : m_cert(cert, X509_free) {}
  X509* get() const { return m_cert.get(); }

  PublicKey public_key() const;
  util::Timestamp not_before() const;
  util::Timestamp not_after() const;

 private:
  std::shared_ptr<X509> m_cert;
};

// One DER certificate (nothing may follow it). Error: "x509: <reason>".
util::Result<Certificate> ParseDERCertificate(std::string_view der);

// The first PEM block of `text` (of any type) read as a certificate, or else the whole text as
// standard base64 of DER. Neither decodes: "failed to decode certificate".
util::Result<Certificate> parseCertificate(std::string_view text);

// Every "CERTIFICATE" block of `pem` that parses; the others are skipped.
std::vector<Certificate> ParsePEMCertificates(std::string_view pem);

// The certificate names `subject` as an e-mail or URI SAN, and every Fulcio issuer extension it
// carries equals `issuer`.
util::Result<void> certBindsIdentity(const Certificate& cert, std::string_view subject,
                                     std::string_view issuer);

// Standard path validation at `reference_time` from `cert` to one of the certificates of the PEM
// bundle at `path`, which are the only anchors and intermediates (any of them may end the chain;
// any extended key usage is accepted).
util::Result<void> verifyFulcioChain(const Certificate& cert, const std::string& path,
                                     const util::Timestamp& reference_time);

// Path validation of `cert` to `anchors` at `reference_time`; the error is the validator's
// reason, "x509: <reason>".
util::Result<void> VerifyChain(const Certificate& cert, const std::vector<Certificate>& anchors,
                               const util::Timestamp& reference_time);

}  // namespace tessaline::verify
