// A stand-in for the cosign executable, which this machine cannot have. It accepts only the
// `cosign verify-blob` command lines the node sends (key-based and keyless), insists that the
// files it is given are owner-only, and verifies the blob signature for real with openssl:
// against the --key file, or against the public key of the --certificate after checking that the
// certificate names the --certificate-identity (or matches the -regexp) and carries the
// --certificate-oidc-issuer in its Fulcio issuer extension. So a wrong argument, a wrong content
// byte or a wrong key makes it fail, like cosign. Transparency-log checks are not imitated: the
// --rekor-url is only recorded. Every command line is appended to a log for the test to read.
#pragma once

#include <string>
#include <vector>

namespace tessaline::testing {

class CosignStandIn {
 public:
  // Writes the executable `cosign` (and its log) into the existing directory `dir`.
  explicit CosignStandIn(const std::string& dir);

  const std::string& binary() const { return m_binary; }
  // The arguments (without argv[0]) of every call so far, oldest first.
  std::vector<std::vector<std::string>> calls() const;

 private:
  std::string m_binary;
  std::string m_log;
};

}  // namespace tessaline::testing
