/*
 * Tests the two signature checks made before a container starts. verifyManifestBeforeRun is strict
 * or lenient depending on node type, channel settings and environment.
 * verifyManifestAndRootfsBeforeExec always requires a valid signature and also hashes the root
 * file system. The fixture builds a temporary node with a test key pair, a trust policy naming its
 * public key, a JSON-lines log file and a root file system holding /bin/app. Each test writes a
 * manifest, points an instance spec at it and reads results both from the returned values and from
 * the records the checks log.
 */
#include "runner/pre_exec_verify.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::runner {
namespace {

using testing::KeyType;
using testing::TempDir;

// Used both when registering the key in the trust policy and as each signature's keyid, so the two
// refer to the same key.
constexpr const char* k_key_id = "release-key";

// Builds an unsigned manifest whose one hashed file, /bin/app, takes its digest from app_content;
// with "app" it matches the fixture's root file system, and the directory entry carries no hash.
std::string manifest_text(const std::string& app_content) {
  return R"({"id": "web", "version": "1.0.0", "format_version": "3.0",
  "runtime": {"cmd": ["/bin/app"]},
  "files": [{"path": "/bin/app", "type": "file", "mode": "0755", "size": 3,
             "hash": "sha256:)" +
         util::Sha256Hex(app_content) + R"("},
            {"path": "/bin", "type": "directory", "mode": "0755"}]})";
}

// A node: trust policy with one local key, a configuration, a log file, a root file system.
class PreExec : public ::testing::Test {
 protected:
  PreExec() : pki(dir.path()) {
    policy.AddLocalKey(pki.public_key_path(KeyType::ed25519), k_key_id, "", "test key");
    // Debug level in JSON format, so every record is written and each log line parses as one
    // object whose fields the tests can check.
    auto made = logging::New("debug", "json", dir / "log.json");
    EXPECT_TRUE(made);
    logger.emplace(std::move(*made));
    dir.write("rootfs/bin/app", "app");
  }

  std::string signed_manifest(const std::string& raw) {
    auto signature = testing::SignManifest(raw, pki.key(KeyType::ed25519), k_key_id);
    EXPECT_TRUE(signature);
    // Signs the unsigned text, then inserts a signatures array before its final closing brace,
    // with the key id, algorithm and signature from the signer.
    return raw.substr(0, raw.rfind('}')) + R"(, "signatures": [{"keyid": ")" + k_key_id +
           R"(", "algorithm": ")" + signature->Algorithm + R"(", "sig": ")" + signature->Sig +
           R"(", "timestamp": "2024-05-01T10:00:00Z"}]})";
  }

  // Each call builds a fresh environment from the given variables, pointing at the fixture's
  // configuration, policy and logger, so a test can change the configuration between calls.
  VerifyEnvironment env(std::map<std::string, std::string> variables = {}) {
    VerifyEnvironment e;
    e.config = &config;
    e.trust_policy = &policy;
    e.environment = config::EnvironmentFrom(std::move(variables));
    e.logger = &*logger;
    e.instance = "web";
    return e;
  }
  instance::InstanceSpec spec_for(const std::string& manifest) {
    // Writes the manifest to manifest.json and returns a spec naming that path; every call
    // overwrites the same file.
    return {{"CONTAINER_MANIFEST", dir.write("manifest.json", manifest)}};
  }
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(testing::read_file(dir / "log.json"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Each call rereads the whole log into a thread-local cache so the returned pointer outlives the
  // call; the next call replaces the cache, so an earlier pointer must not be used after it.
  const nlohmann::json* record(const std::string& message) const {
    static thread_local std::vector<nlohmann::json> cache;
    cache = records();
    for (const auto& r : cache) {
      if (r["msg"] == message) return &r;
    }
    return nullptr;
  }

  TempDir dir;
  testing::TestPKI pki;
  config::TrustPolicy policy;
  config::Config config;
  std::optional<logging::Logger> logger;
};

// The arguments are production node, enforced channel and environment. Either flag forces
// "required", devnode mode relaxes to "warn", an empty environment stays strict, and the failure
// action "none" gives "none".
TEST(ResolveRunVerifyMode, ProductionOrAnEnforcedChannelIsAlwaysRequired) {
  const auto devnode_env = config::EnvironmentFrom({{"TESSALINE_MODE", "devnode"}});
  EXPECT_EQ(resolveRunVerifyMode(true, false, devnode_env), "required");
  EXPECT_EQ(resolveRunVerifyMode(false, true, devnode_env), "required");
  EXPECT_EQ(resolveRunVerifyMode(false, false, devnode_env), "warn");
  EXPECT_EQ(resolveRunVerifyMode(false, false, config::EnvironmentFrom({})), "required");
  EXPECT_EQ(
      resolveRunVerifyMode(
          false, false, config::EnvironmentFrom({{"TESSALINE_SIGNATURE_FAILURE_ACTION", "none"}})),
      "none");
}

TEST_F(PreExec, WithoutAManifestBothChecksSkip) {
  config.NodeType.Type = "devnode";
  // An empty spec has no CONTAINER_MANIFEST, so the check reports Skipped and Allowed and logs
  // production_node as false, because the node type is devnode.
  auto first = verifyManifestBeforeRun(verify::EnforcementContext::background(), {}, env());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->Skipped);
  EXPECT_TRUE(first->Allowed);
  const auto* skipped = record(
      "verify-before-run: no CONTAINER_MANIFEST in spec, skipping signature re-verification");
  ASSERT_NE(skipped, nullptr);
  EXPECT_EQ((*skipped)["production_node"], false);

  // A value of only blanks counts as no manifest for the second check too, which lets the run go
  // ahead but logs a warning naming the instance.
  EXPECT_TRUE(verifyManifestAndRootfsBeforeExec(verify::EnforcementContext::background(),
                                                {{"CONTAINER_MANIFEST", "  "}}, dir / "rootfs",
                                                env()));
  const auto* warned = record(
      "run: no CONTAINER_MANIFEST in spec; skipping run-time signature/rootfs "
      "re-verification");
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ((*warned)["level"], "WARN");
  EXPECT_EQ((*warned)["instance"], "web");
}

TEST_F(PreExec, FirstCheckModeFollowsNodeTypeAndChannel) {
  struct Case {
    std::string node_type;
    std::map<std::string, std::string> environment;
    bool allowed;
    std::string mode;
  };
  // An empty node type is treated like a production node, and the channel flag is honoured only
  // for the exact value "true".
  const std::vector<Case> cases = {
      // A production node is strict whatever TESSALINE_MODE says.
      {"production", {{"TESSALINE_MODE", "devnode"}}, false, ""},
      {"", {{"TESSALINE_MODE", "devnode"}}, false, ""},
      {"devnode", {{"TESSALINE_MODE", "devnode"}}, true, "warn"},
      {"devnode",
       {{"TESSALINE_MODE", "devnode"}, {"TESSALINE_REQUIRE_ENFORCED_CHANNEL", "true"}},
       false,
       ""},
      // The channel values are matched exactly.
      {"devnode",
       {{"TESSALINE_MODE", "devnode"}, {"TESSALINE_REQUIRE_ENFORCED_CHANNEL", "TRUE"}},
       true,
       "warn"},
  };
  // The manifest is unsigned, so every strict case rejects it, and warn mode lets it through with
  // a warning.
  const instance::InstanceSpec spec = spec_for(manifest_text("app"));
  for (const Case& c : cases) {
    config.NodeType.Type = c.node_type;
    auto first =
        verifyManifestBeforeRun(verify::EnforcementContext::background(), spec, env(c.environment));
    if (!c.allowed) {
      ASSERT_FALSE(first) << c.node_type;
      EXPECT_EQ(first.error().message(),
                "verify-before-run: signature verification failed for web: Unsigned manifest "
                "rejected in ProdMode");
      continue;
    }
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->Skipped);
    EXPECT_EQ(first->Mode, c.mode);
    EXPECT_EQ(first->Warning,
              "Unsigned manifest allowed in DevMode - would be rejected in ProdMode");
  }
  // No configuration at all counts as a production node.
  VerifyEnvironment without_config = env({{"TESSALINE_MODE", "devnode"}});
  // A null configuration is treated as a production node, so the devnode mode variable no longer
  // relaxes the check.
  without_config.config = nullptr;
  EXPECT_FALSE(
      verifyManifestBeforeRun(verify::EnforcementContext::background(), spec, without_config));
}

TEST_F(PreExec, ManifestThatCannotBeLoaded) {
  // The path does not exist, so both checks fail, each putting its own prefix on the load error;
  // only the first quotes the path.
  auto first = verifyManifestBeforeRun(verify::EnforcementContext::background(),
                                       {{"CONTAINER_MANIFEST", dir / "none.json"}}, env());
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("verify-before-run: load manifest \"" +
                                                  (dir / "none.json") + "\": "))
      << first.error().message();
  auto second = verifyManifestAndRootfsBeforeExec(verify::EnforcementContext::background(),
                                                  {{"CONTAINER_MANIFEST", dir / "none.json"}},
                                                  dir / "rootfs", env());
  ASSERT_FALSE(second);
  EXPECT_TRUE(
      second.error().message().starts_with("run-time manifest load " + (dir / "none.json") + ": "))
      << second.error().message();
}

// The time-of-check to time-of-use guard: what passed the first check in warn mode, or was
// changed on disk after it, is stopped by the second.
TEST_F(PreExec, SecondCheckIsStrictAndHashesTheRootfs) {
  config.NodeType.Type = "devnode";
  const auto devnode = std::map<std::string, std::string>{{"TESSALINE_MODE", "devnode"}};
  const auto context = verify::EnforcementContext::background();

  const instance::InstanceSpec unsigned_spec = spec_for(manifest_text("app"));
  // On a devnode, warn mode lets the unsigned manifest pass the first check, yet the second
  // rejects it with the same environment.
  ASSERT_TRUE(verifyManifestBeforeRun(context, unsigned_spec, env(devnode)));
  auto unsigned_second =
      verifyManifestAndRootfsBeforeExec(context, unsigned_spec, dir / "rootfs", env(devnode));
  ASSERT_FALSE(unsigned_second);
  EXPECT_EQ(unsigned_second.error().message(),
            "run-time signature verification failed (TOCTOU guard): Unsigned manifest rejected "
            "in ProdMode");

  const instance::InstanceSpec signed_spec = spec_for(signed_manifest(manifest_text("app")));
  // Signed with the registered key, the manifest passes with the default environment;
  // files_checked is 1 because only /bin/app carries a hash.
  auto good = verifyManifestAndRootfsBeforeExec(context, signed_spec, dir / "rootfs", env());
  ASSERT_TRUE(good) << good.error().message();
  const auto* checked = record("run: rootfs files verified against manifest");
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ((*checked)["files_checked"], 1);
  const auto* verified = record("run: run-time manifest signature + rootfs re-verified");
  ASSERT_NE(verified, nullptr);
  EXPECT_EQ((*verified)["manifest"], "web");
  // The key was registered through AddLocalKey, and the record reports that type.
  EXPECT_EQ((*verified)["type"], "local");

  // Changing one byte on disk after signing leaves the signature valid, but the root file system
  // check fails and reports both digests.
  dir.write("rootfs/bin/app", "apq");
  auto changed = verifyManifestAndRootfsBeforeExec(context, signed_spec, dir / "rootfs", env());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "run-time rootfs integrity check failed (TOCTOU guard): rootfs file /bin/app hash "
            "mismatch: manifest=" +
                util::Sha256Hex("app") + " disk=" + util::Sha256Hex("apq"));
}

}  // namespace
}  // namespace tessaline::runner
