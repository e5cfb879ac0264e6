// The packer program as build scripts run it, and the node program on what it wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/trust_policy.hpp"
#include "config/trust_policy_file.hpp"
#include "pack_fixture.hpp"
#include "support/pki.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::pack {
namespace {

namespace fs = std::filesystem;
using testing::BinaryResult;
using testing::KeyType;
using testing::RunBinary;
using testing::TempDir;
using testing::TestKey;

// Runs the built packer binary with the given arguments and captures its exit code, standard
// output and standard error.
BinaryResult run_pack(std::vector<std::string> args) {
  return RunBinary(TESSALINE_PACK_BINARY, {.args = std::move(args)});
}

TEST(PackCommandTest, PrintsOnlyTheSummary) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  const BinaryResult result =
      run_pack({"--source", dir / "src", "--name", "sample", "--tag", "v1", "--out", dir / "out",
                "--namespace", "team", "--created", "2024-05-01T12:00:00Z"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Standard output is exactly one line: 8 files and 6 blobs from the sample tree, the size in
  // megabytes to two places, and the manifest path.
  EXPECT_EQ(result.out, "packed 8 files, 6 blobs (0.00 MB) -> " + (dir / "out") +
                            "/v2/public/team/sample-v1/latest.json\n");
  EXPECT_EQ(result.err, "");
  const shared::TessalineManifest m =
      read_manifest(dir / "out/v2/public/team/sample-v1/latest.json");
  EXPECT_EQ(m.ID, "team/sample-v1");
}

// systemd-nspawn refuses a tree without /usr: the image is packed, and the packer says it will not
// start.
TEST(PackCommandTest, WarnsOfATreeWithoutUsr) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  // Removing usr takes one counted entry away, 8 to 7, and the pack still succeeds with exit
  // status 0.
  fs::remove_all(dir / "src/usr");
  const BinaryResult result =
      run_pack({"--source", dir / "src", "--name", "nousr", "--tag", "v1", "--out", dir / "out"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("packed 7 files, ")) << result.out;
  EXPECT_EQ(result.err,
            "tessaline-pack: warning: manifest nousr-v1 has no /usr directory; systemd-nspawn will "
            "refuse to start a container from it\n");
}

TEST(PackCommandTest, ErrorsGoToStandardErrorWithStatusOne) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case fails at a different stage: a missing required flag, a key file that cannot be
  // opened, an invalid tag, and an unknown flag. Each prints one prefixed line on standard error
  // and nothing on standard output.
  const Case cases[] = {
      {{"--name", "n", "--tag", "t", "--out", dir / "out"},
       "tessaline-pack: --source is required\n"},
      {{"--source", dir / "src", "--name", "n", "--tag", "t", "--out", dir / "out", "--key",
        dir / "missing.pem"},
       "tessaline-pack: failed to read key " + (dir / "missing.pem") + ": open " +
           (dir / "missing.pem") + ": no such file or directory\n"},
      {{"--source", dir / "src", "--name", "n", "--tag", "bad tag", "--out", dir / "out"},
       "tessaline-pack: invalid tag: bad tag\n"},
      {{"--frobnicate"}, "tessaline-pack: The following argument was not expected: --frobnicate\n"},
  };
  for (const Case& c : cases) {
    const BinaryResult result = run_pack(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  // After all cases the shared output directory still does not exist, so none of the failing runs
  // created it.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(PackCommandTest, RepeatedArgumentsBuildTheCommand) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  // --cmd may be repeated and collects its values in order, including the --cmd=-c form whose
  // value starts with a dash; the second --tag, t2, sets both the path and the ID.
  const BinaryResult result = run_pack(
      {"--source", dir / "src", "--name", "n", "--tag", "t", "--out", dir / "out", "--entrypoint",
       "/bin/busybox", "--cmd", "sh", "--cmd=-c", "--cmd", "echo hi", "--tag", "t2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const shared::TessalineManifest m = read_manifest(dir / "out/v2/public/n-t2/latest.json");
  EXPECT_EQ(m.Runtime.Entrypoint, std::vector<std::string>{"/bin/busybox"});
  EXPECT_EQ(m.Runtime.Cmd, (std::vector<std::string>{"sh", "-c", "echo hi"}));
  EXPECT_EQ(m.ID, "n-t2") << "a flag given twice keeps its last value";
}

TEST(PackCommandTest, AnUnreadableFileIsNamed) {
  TempDir dir;
  // The source tree holds one readable file and one with mode 0000.
  ASSERT_TRUE(util::MakeDirs(dir / "src/etc", 0755));
  ASSERT_TRUE(util::WriteFileExact(dir / "src/etc/hostname", "node", 0644));
  ASSERT_TRUE(util::WriteFileExact(dir / "src/etc/secret", "x", 0000));
  ASSERT_TRUE(util::MakeDirs(dir / "out", 0777));
  // The packer runs as an unprivileged user for whom the file cannot be opened.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);
  // setpriv switches to user and group 65534 with no supplementary groups, then starts the packer.
  const BinaryResult result = RunBinary(
      "/usr/bin/setpriv",
      {.args = {"--reuid=65534", "--regid=65534", "--clear-groups", TESSALINE_PACK_BINARY,
                "--source", dir / "src", "--name", "n", "--tag", "t", "--out", dir / "out"}});
  EXPECT_EQ(result.exit_code, 1) << result.out;
  // The error names the file by its path relative to the source root, both quoted and in the open
  // message.
  EXPECT_EQ(result.err,
            "tessaline-pack: failed to read \"etc/secret\": open etc/secret: permission denied\n");
  EXPECT_FALSE(fs::exists(dir / "out/v2"));
}

// The node's own verify command, with its configuration and trust policy in a temporary
// directory, accepts what the packer signed.
TEST(PackCommandTest, TheNodeVerifiesThePackedManifest) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  // An ECDSA P-256 key is generated; its private half goes to the packer through --key and its
  // public half is trusted by the node.
  const TestKey key = TestKey::Generate(KeyType::ecdsa_p256);
  const std::string key_path = dir.write("signing.pem", key.private_pem());
  const BinaryResult packed = run_pack({"--source", dir / "src", "--name", "sample", "--tag", "v1",
                                        "--out", dir / "out", "--key", key_path});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  config::TrustPolicy policy;
  // The policy records the public key file and its fingerprint, and verify reports that
  // fingerprint as the identity.
  policy.AddLocalKey(dir.write("signing.pub", key.public_pem()), "", key.fingerprint(), "");
  ASSERT_TRUE(config::SaveTrustPolicy(policy, dir / "node/trust-policy.yaml"));
  const std::string node = dir / "node";
  // The node configuration points every directory the node uses under dir/node and leaves
  // ledger_url empty.
  const std::string config = dir.write(
      "node/config.yaml",
      "cas_directory: " + node + "/blobs\nmanifest_store: " + node +
          "/manifests\nvorivev_directory: " + node + "/instances\ncache_directory: " + node +
          "/cache\nzarududo_root: " + node + "/zarududo\ntrust_policy_path: " + node +
          "/trust-policy.yaml\nledger_url: \"\"\nlogging:\n  output_path: " + node + "/log.json\n");
  const std::string manifest_path = dir / "out/v2/public/sample-v1/latest.json";
  const BinaryResult verified =
      testing::RunTessaline({.args = {"--config", config, "verify", manifest_path}});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  // rfind at position 0 checks that the output starts with this text.
  EXPECT_EQ(verified.out.rfind("VALID\n  Type: local\n  Identity: " + key.fingerprint() + "\n", 0),
            0u)
      << verified.out;

  std::string raw = util::ReadFile(manifest_path).value();
  // Changes one file mode from 420 (0644) to 438 (0666) after signing; the ten characters replaced
  // are exactly "mode":420.
  raw.replace(raw.find("\"mode\":420"), 10, "\"mode\":438");
  ASSERT_TRUE(util::WriteFileExact(manifest_path, raw, 0644));
  const BinaryResult tampered =
      testing::RunTessaline({.args = {"--config", config, "verify", manifest_path}});
  // The signature no longer matches the changed text, so verify exits 1 and prints INVALID.
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_EQ(tampered.out.rfind("INVALID: signature verification failed", 0), 0u) << tampered.out;
}

}  // namespace
}  // namespace tessaline::pack
