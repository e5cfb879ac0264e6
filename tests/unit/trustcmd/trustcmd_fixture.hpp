// A node of its own for the trust and verify commands: a configuration whose trust policy and
// state directories live in a temporary directory, a test PKI, and signed manifests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::trustcmd_test {

// Valid for the manifest loader; "note" is a member the manifest model does not know.
inline const std::string k_unsigned_manifest = R"({"id": "web", "version": "1.0.0",
  "format_version": "3.0", "runtime": {"cmd": ["/bin/sh"]},
  "files": [{"path": "/bin/sh", "type": "file", "mode": "0755", "size": 3,
             "hash": "sha256:)" + std::string(64, 'a') +
                                               R"("}],
  "note": 1.50})";

class TrustNode : public ::testing::Test {
 protected:
  TrustNode() : m_pki(m_root.path()) {
    m_policy_path = m_root / "trust/trust-policy.yaml";
    m_config =
        m_root.write("config.yaml", "cas_directory: " + (m_root / "state/blobs") +
                                        "\nmanifest_store: " + (m_root / "state/manifests") +
                                        "\nvorivev_directory: " + (m_root / "state/vorivev") +
                                        "\ncache_directory: " + (m_root / "state/cache") +
                                        "\nzarududo_root: " + (m_root / "state/zarududo") +
                                        "\ntrust_policy_path: " + m_policy_path +
                                        "\nlogging:\n  output_path: stderr\n");
  }

  std::vector<std::string> with_config(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", m_config});
    return args;
  }

  testing::BinaryResult run(std::vector<std::string> args, std::string working_directory = {}) {
    testing::BinaryRun run;
    run.args = with_config(std::move(args));
    run.working_directory = std::move(working_directory);
    return testing::RunTessaline(run);
  }

  // A policy trusting the Ed25519 test key under key id "release-key".
  void trust_local_key() {
    m_root.write("trust/trust-policy.yaml",
                 "version: \"1.0\"\nverification:\n  required: true\n  minimum_signatures: 1\n"
                 "trust_roots:\n  local_keys:\n    - path: " +
                     m_pki.public_key_path(testing::KeyType::ed25519) +
                     "\n      keyid: release-key\n");
  }

  // `raw` (an object without "signatures") with one signature by the Ed25519 key; with
  // `corrupt`, the signature is one that key made over other bytes.
  std::string signed_manifest(const std::string& raw, bool corrupt = false) {
    auto signature = testing::SignManifest(corrupt ? std::string(R"({"id": "other"})") : raw,
                                           m_pki.key(testing::KeyType::ed25519), "release-key");
    EXPECT_TRUE(signature);
    const std::size_t close = raw.rfind('}');
    return raw.substr(0, close) + R"(, "signatures": [{"keyid": "release-key", "algorithm": ")" +
           signature->Algorithm + R"(", "sig": ")" + signature->Sig +
           R"(", "timestamp": "2024-05-01T10:00:00Z"}]})";
  }

  testing::TempDir m_root;
  testing::TestPKI m_pki;
  std::string m_policy_path;
  std::string m_config;
};

}  // namespace tessaline::trustcmd_test
