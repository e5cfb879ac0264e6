// Signing certificates and public keys arrive in signature records and policy files: parsing them
// (PEM or base64 DER) and reading their identity must fail cleanly, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verify/certificate.hpp"
#include "verify/public_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto cert = tessaline::verify::parseCertificate(input)) {
    (void)tessaline::verify::certBindsIdentity(*cert, "dev@example.com", "https://issuer");
    (void)cert->not_before();
    (void)cert->not_after();
    (void)tessaline::verify::publicKeyFingerprintSHA256(cert->public_key());
  }
  if (auto key = tessaline::verify::parsePublicKeyPEM(input)) {
    (void)tessaline::verify::publicKeyFingerprintSHA256(*key);
    (void)key->curve_name();
  }
  (void)tessaline::verify::ParsePEMCertificates(input);
  return 0;
}
