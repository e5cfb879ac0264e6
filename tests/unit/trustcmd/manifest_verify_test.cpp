// manifest verify, by calling its handler with a policy and with dump paths in a temporary
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/cmd_manifest.hpp"
#include "cli/process_state.hpp"
#include "config/trust_policy_file.hpp"
#include "json/canonical.hpp"
#include "logging/logger.hpp"
#include "shared/manifest.hpp"
#include "trustcmd_fixture.hpp"

namespace tessaline::trustcmd_test {
namespace {

class ManifestVerify : public TrustNode {
 protected:
  ManifestVerify() {
    trust_local_key();
    auto policy = config::LoadTrustPolicy(m_policy_path);
    EXPECT_TRUE(policy);
    m_state = std::make_unique<cli::ProcessState>(
        cli::ProcessState{config::Config{}, logging::NewDiscard(), *policy});
    m_paths = {.typed_canon = m_root / "dumps/typed.json", .raw_canon = m_root / "dumps/raw.json"};
    m_root.write("dumps/.keep", "");
  }

  util::Result<void> verify(const std::string& manifest_path) {
    m_out.str("");
    m_err.str("");
    std::istringstream in;
    cli::Invocation invocation{
        .args = {manifest_path}, .state = m_state.get(), .in = in, .out = m_out, .err = m_err};
    const cli::Command group = cli::ManifestCommand(m_paths);
    return group.children.at(0).handler(invocation);
  }

  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
  }

  std::unique_ptr<cli::ProcessState> m_state;
  cli::ManifestCommandPaths m_paths;
  std::ostringstream m_out;
  std::ostringstream m_err;
};

TEST_F(ManifestVerify, PrintsTheVerdictAndDumpsBothCanonicalForms) {
  const std::string path = m_root.write("web.json", signed_manifest(k_unsigned_manifest));
  ASSERT_TRUE(verify(path));
  const std::string typed = testing::read_file(m_paths.typed_canon);
  const std::string raw = testing::read_file(m_paths.raw_canon);
  EXPECT_EQ(m_out.str(), "valid=true sigsChecked=1 validSigs=1\ntyped_canon_len=" +
                             std::to_string(typed.size()) +
                             " raw_canon_len=" + std::to_string(raw.size()) + " equal=false\n");
  // The raw form keeps the member the model does not know, with the number re-encoded; neither
  // form has the signatures.
  EXPECT_EQ(raw, *json::CanonicalizeJSON(R"({"id": "web", "version": "1.0.0",
    "format_version": "3.0", "runtime": {"cmd": ["/bin/sh"]},
    "files": [{"path": "/bin/sh", "type": "file", "mode": "0755", "size": 3,
               "hash": "sha256:)" + std::string(64, 'a') +
                                         R"("}], "note": 1.5})"));
  EXPECT_EQ(typed.find("\"note\""), std::string::npos) << typed;
  EXPECT_EQ(typed.find("signatures"), std::string::npos) << typed;
  EXPECT_NE(typed.find("\"id\":\"web\""), std::string::npos) << typed;
  for (const std::string& dump : {m_paths.typed_canon, m_paths.raw_canon}) {
    EXPECT_EQ(mode_of(dump) & 07777, 0644u);
  }
}

TEST_F(ManifestVerify, ModelEncodedManifestHasEqualForms) {
  shared::TessalineManifest model;
  ASSERT_TRUE(model.UnmarshalJSON(k_unsigned_manifest));
  const std::string path = m_root.write("web.json", signed_manifest(model.marshal_json()));
  ASSERT_TRUE(verify(path));
  const std::string typed = testing::read_file(m_paths.typed_canon);
  EXPECT_EQ(testing::read_file(m_paths.raw_canon), typed);
  EXPECT_NE(m_out.str().find(" equal=true\n"), std::string::npos) << m_out.str();
}

TEST_F(ManifestVerify, InvalidSignaturePrintsTheErrorAndStillSucceeds) {
  const std::string path =
      m_root.write("web.json", signed_manifest(k_unsigned_manifest, /*corrupt=*/true));
  ASSERT_TRUE(verify(path));
  const std::string out = m_out.str();
  EXPECT_EQ(out.rfind("valid=false sigsChecked=1 validSigs=0\nerror: ", 0), 0u) << out;
  EXPECT_NE(out.find("\ntyped_canon_len="), std::string::npos) << out;
}

TEST_F(ManifestVerify, ExistingFilesAndLinksAtTheDumpPathsAreReplacedNotFollowed) {
  const std::string victim = m_root.write("victim", "precious");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(victim.c_str(), m_paths.typed_canon.c_str()), 0);
  ASSERT_EQ(::symlink((m_root / "dangling").c_str(), m_paths.raw_canon.c_str()), 0);
  const std::string path = m_root.write("web.json", signed_manifest(k_unsigned_manifest));
  ASSERT_TRUE(verify(path));
  EXPECT_EQ(testing::read_file(victim), "precious");
  EXPECT_EQ(mode_of(victim) & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(m_root / "dangling"));
  for (const std::string& dump : {m_paths.typed_canon, m_paths.raw_canon}) {
    EXPECT_TRUE(S_ISREG(mode_of(dump))) << dump;
    EXPECT_EQ(mode_of(dump) & 07777, 0644u);
  }

  // A regular file left with another mode by an earlier run is replaced too.
  ASSERT_EQ(::chmod(m_paths.raw_canon.c_str(), 0600), 0);
  ASSERT_TRUE(verify(path));
  EXPECT_EQ(mode_of(m_paths.raw_canon) & 07777, 0644u);
  EXPECT_NE(testing::read_file(m_paths.raw_canon).find("\"note\":1.5"), std::string::npos);
}

TEST_F(ManifestVerify, ReadAndParseErrors) {
  const std::string missing = m_root / "missing.json";
  auto result = verify(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "open " + missing + ": no such file or directory");

  const std::string bad = m_root.write("bad.json", R"({"id": 7})");
  result = verify(bad);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message().rfind("parse manifest: ", 0), 0u) << result.error().message();
  EXPECT_FALSE(std::filesystem::exists(m_paths.typed_canon));
}

TEST(RawCanonicalForm, NumbersAreReEncodedAsFloatingPointValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.50", "1.5"},
      {"1e3", "1000"},
      {"-0.0", "-0"},
      {"100", "100"},
      {"1e21", "1e+21"},
      {"123456789012345678901", "123456789012345680000"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"1.5e-10", "1.5e-10"},
      {"12345678901234567890", "12345678901234567000"},
      {"9007199254740993", "9007199254740992"},
      {"-2.5E+2", "-250"},
  };
  for (const auto& [literal, expected] : cases) {
    auto form = cli::RawCanonicalForm(R"({"n": )" + literal + R"(, "signatures": [1]})");
    ASSERT_TRUE(form) << literal << ": " << form.error().message();
    EXPECT_EQ(*form, R"({"n":)" + expected + "}") << literal;
  }
  EXPECT_FALSE(cli::RawCanonicalForm("[1, 2]"));
  EXPECT_FALSE(cli::RawCanonicalForm("{\"n\": 1e400}"));
  // Nested "signatures" members stay; keys come out sorted.
  auto nested = cli::RawCanonicalForm(R"({"z": {"signatures": true}, "a": null})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, R"({"a":null,"z":{"signatures":true}})");
}

}  // namespace
}  // namespace tessaline::trustcmd_test
