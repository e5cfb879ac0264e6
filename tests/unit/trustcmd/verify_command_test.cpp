// verify through the built program: a manifest file, a bare word naming a file, and an instance
// whose spec (in a private mount namespace over /etc/tessaline) names the manifest.
#include <gtest/gtest.h>

#include <string>

#include "trustcmd_fixture.hpp"

namespace tessaline::trustcmd_test {
namespace {

using VerifyCommand = TrustNode;

// Runs the verify subcommand through the built program against manifests signed by the fixture's
// Ed25519 key, and checks exit status, stdout and stderr. Status 0 with the VALID block means
// verified, status 1 with stdout beginning "INVALID: " is a verdict, and a load failure goes to
// stderr with empty stdout. The argument is taken as a file path, relative to the working
// directory when bare; failing that, as an instance name whose spec is
// /etc/tessaline/containers/<name>.env, which the last test provides through a private mount.
constexpr const char* k_valid_output = "VALID\n  Type: local\n  Identity: release-key\n";

TEST_F(VerifyCommand, ValidLocalKeySignature) {
  trust_local_key();
  // signed_manifest signs with key id release-key, the same keyid trust_local_key writes into the
  // policy.
  const std::string path = m_root.write("web.json", signed_manifest(k_unsigned_manifest));
  auto result = run({"verify", path});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, k_valid_output);
}

TEST_F(VerifyCommand, InvalidSignatureIsAVerdictWithExitStatusOne) {
  trust_local_key();
  // corrupt makes the same trusted key sign other bytes, so the key is known but the signature
  // does not match this manifest.
  const std::string path =
      m_root.write("web.json", signed_manifest(k_unsigned_manifest, /*corrupt=*/true));
  auto result = run({"verify", path});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out.rfind("INVALID: ", 0), 0u) << result.out;
  // Longer than the prefix plus a newline, so some reason text follows "INVALID: ".
  EXPECT_GT(result.out.size(), std::string("INVALID: \n").size()) << "the reason is printed";
  // An invalid signature is a result, not an error, so nothing is reported on stderr under
  // "Error:".
  EXPECT_EQ(result.err.find("Error:"), std::string::npos) << result.err;
}

TEST_F(VerifyCommand, UntrustedKeyIsInvalid) {
  // No policy file: nobody is trusted and signatures are required.
  const std::string path = m_root.write("web.json", signed_manifest(k_unsigned_manifest));
  auto result = run({"verify", path});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(result.out.rfind("INVALID: ", 0), 0u) << result.out;
}

TEST_F(VerifyCommand, BareWordNamingAFileInTheWorkingDirectoryIsThatFile) {
  trust_local_key();
  m_root.write("work/web.json", signed_manifest(k_unsigned_manifest));
  // The working directory makes the bare name web.json resolve to work/web.json.
  auto result = run({"verify", "web.json"}, m_root / "work");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, k_valid_output);
}

TEST_F(VerifyCommand, ManifestLoadFailure) {
  trust_local_key();
  const std::string missing = m_root / "missing.json";
  auto result = run({"verify", missing});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find("failed to load manifest: "), std::string::npos) << result.err;
  // When the manifest cannot be loaded stdout stays empty, unlike an INVALID verdict.
  EXPECT_EQ(result.out, "");
}

TEST_F(VerifyCommand, InstanceNameReadsTheSpecInTheDefaultDirectory) {
  trust_local_key();
  const std::string manifest = m_root.write("web.json", signed_manifest(k_unsigned_manifest));
  testing::BinaryRun run;
  // The working directory is m_root, where no file is named web or ghost, so both words fall
  // through to the instance lookup.
  run.working_directory = m_root.path().string();

  struct Case {
    std::string instance;
    std::string spec;  // empty: no spec file
    int exit_code;
    std::string out;
    std::string err;
  };
  // The first spec has a comment line, a quoted value and trailing spaces after the quote, and
  // still yields the manifest; an empty value counts as no manifest; a missing spec and a line
  // starting with = each make the word neither path nor instance.
  const Case cases[] = {
      {"web", "# the web front end\nCONTAINER_MANIFEST=\"" + manifest + "\"  \n", 0, k_valid_output,
       ""},
      {"web", "VOLUMES=/a:/b\nCONTAINER_MANIFEST=\n", 1, "",
       "verify: instance \"web\" has no CONTAINER_MANIFEST in /etc/tessaline/containers/web.env"},
      {"ghost", "", 1, "",
       "verify: neither a file path nor a known instance (ghost): instance spec not found: "
       "/etc/tessaline/containers/ghost.env"},
      {"web", "CONTAINER_MANIFEST=" + manifest + "\n=oops\n", 1, "",
       "verify: neither a file path nor a known instance (web): "
       "/etc/tessaline/containers/web.env:2: not a KEY=VALUE line"},
  };
  for (const Case& c : cases) {
    run.args = with_config({"verify", c.instance});
    testing::PrivateMounts mounts;
    // Only web.env is ever mounted, so the ghost case finds no spec.
    if (!c.spec.empty()) mounts.files.push_back({"/etc/tessaline/containers/web.env", c.spec});
    auto result = testing::RunTessalineInPrivateMounts(run, mounts);
    // Only success against failure is compared, not the exact non-zero status.
    EXPECT_EQ(result.exit_code == 0, c.exit_code == 0) << c.spec << result.err;
    EXPECT_EQ(result.out, c.out) << c.spec;
    EXPECT_NE(result.err.find(c.err), std::string::npos)
        << "want " << c.err << "\ngot " << result.err;
  }
}

}  // namespace
}  // namespace tessaline::trustcmd_test
