/*
 * Tests for LoadConfig, which reads a YAML file and then applies environment overrides, and for
 * ParseConfig, which decodes text alone. The environment comes from an EnvironmentFrom map or,
 * when none is passed, from the process. A missing file, including a dangling link, gives a plain
 * default Config and ignores the environment. A file that exists but holds no document gives
 * defaults with the environment applied on top. Failures are checked by a fixed prefix ("failed to
 * parse config: " or "failed to read config: ") and a substring naming the line and dotted key
 * path. IsDevNode and IsProductionNode classify NodeType.Type.
 */
#include "config/load_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"
#include "util/quote.hpp"

namespace tessaline::config {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using util::Quote;

// Every parse failure must begin with this text. The tests check it with rfind(prefix, 0) == 0,
// which finds only a match starting at offset 0.
constexpr const char* k_parse_prefix = "failed to parse config: ";

// An absent file with an empty environment must give exactly these values, so any change to a
// default in Config has to be repeated here.
TEST(LoadConfigTest, DefaultsMatchTheDocumentedValues) {
  TempDir dir;
  // The file is never created, so this goes through the missing-file path.
  auto loaded = LoadConfig(dir / "absent.yaml", EnvironmentFrom({}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  const Config& c = *loaded;
  EXPECT_EQ(c.CASDirectory, "/var/lib/tess/blobs");
  EXPECT_EQ(c.ManifestStore, "/var/lib/tess/manifests");
  EXPECT_EQ(c.VoriVevDirectory, "/var/lib/tess/instances");
  EXPECT_EQ(c.CacheDirectory, "/var/cache/tessaline/manifests");
  EXPECT_EQ(c.ZarudUdoRoot, "/var/corvane/zarududo");
  EXPECT_EQ(c.ManifestURL, "https://manifests.tessaline.example");
  EXPECT_EQ(c.CDNURL, "https://cdn.tessaline.example");
  EXPECT_EQ(c.LedgerURL, "https://ledger.tessaline.example");
  EXPECT_EQ(c.LedgerAPIKey, "");
  EXPECT_EQ(c.TrustPolicyPath, "/etc/tess/trust-policy.yaml");

  EXPECT_TRUE(c.Preflight.BlockCriticalCVEs);
  EXPECT_FALSE(c.Preflight.BlockHighCVEs);
  EXPECT_FALSE(c.Preflight.RequireAttestation);
  EXPECT_FALSE(c.Preflight.RequireSBOM);
  // Timeout is a std::chrono duration, compared against 5s through chrono_literals.
  EXPECT_EQ(c.Preflight.Timeout, 5s);
  EXPECT_FALSE(c.Preflight.FailOpen);

  EXPECT_TRUE(c.Security.RequireSignatures);
  EXPECT_FALSE(c.Security.AllowUnsigned);
  EXPECT_TRUE(c.Security.EnableLandlock);
  EXPECT_TRUE(c.Security.EnableSeccomp);
  EXPECT_TRUE(c.Security.VerifyTSA);
  EXPECT_FALSE(c.Security.RequireRekor);
  EXPECT_FALSE(c.Security.StrictMode);

  EXPECT_EQ(c.NodeType.Type, "production");
  EXPECT_FALSE(c.NodeType.AllowDevImages);
  EXPECT_FALSE(c.NodeType.AllowShells);
  EXPECT_FALSE(c.NodeType.AllowDebugTools);
  EXPECT_TRUE(c.NodeType.ReadOnlyRoot);
  EXPECT_EQ(c.NodeType.LandlockEnforce, "strict");

  EXPECT_EQ(c.Logging.Level, "info");
  EXPECT_EQ(c.Logging.Format, "json");
  EXPECT_EQ(c.Logging.OutputPath, "stdout");
}

// Unlike an existing file, a missing one does not apply TESSALINE_CAS_DIR or TESSALINE_NODE_TYPE.
// The result must equal a default-constructed Config, which also means Config supports operator==.
TEST(LoadConfigTest, MissingFileIgnoresTheEnvironment) {
  TempDir dir;
  auto env =
      EnvironmentFrom({{"TESSALINE_CAS_DIR", "/srv/cas"}, {"TESSALINE_NODE_TYPE", "devnode"}});
  for (const std::string& path : {dir / "absent.yaml", dir / "dangling.yaml"}) {
    // On the second pass the path becomes a link to a target that does not exist. LoadConfig must
    // treat it as absent, not as a read failure.
    if (path == dir / "dangling.yaml") {
      std::filesystem::create_symlink(dir / "nowhere", path);
    }
    auto loaded = LoadConfig(path, env);
    ASSERT_TRUE(loaded) << path << ": " << loaded.error().message();
    EXPECT_EQ(*loaded, Config{}) << path;
  }
}

// An empty file, a comment-only file, the YAML null "~" and a bare document marker each give no
// document or a null one. All four still count as an existing file, so the environment override is
// applied.
TEST(LoadConfigTest, EmptyFileGivesDefaultsThenTheEnvironment) {
  TempDir dir;
  for (const char* content : {"", "# only a comment\n", "~\n", "---\n"}) {
    // Each pass rewrites the same file and gets its path back.
    std::string path = dir.write("config.yaml", content);
    auto loaded = LoadConfig(path, EnvironmentFrom({{"TESSALINE_CAS_DIR", "/srv/cas"}}));
    ASSERT_TRUE(loaded) << Quote(content) << ": " << loaded.error().message();
    Config expected;
    expected.CASDirectory = "/srv/cas";
    EXPECT_EQ(*loaded, expected) << content;
  }
}

// Each known key gets a non-default value, and ledger_url gets an explicitly empty string. The
// unknown_key with nested values must be ignored without error.
TEST(LoadConfigTest, FileSetsEveryField) {
  TempDir dir;
  std::string path = dir.write("config.yaml", R"(
cas_directory: /a/cas
manifest_store: /a/manifests
vorivev_directory: /a/vorivev
cache_directory: /a/cache
zarududo_root: /a/zarududo
manifest_url: https://m.test
cdn_url: https://c.test
ledger_url: ""
ledger_api_key: s3cret
trust_policy_path: /a/trust.yaml
preflight:
  block_critical_cves: false
  block_high_cves: true
  require_attestation: true
  require_sbom: true
  timeout: 1m30s
  fail_open: true
security:
  require_signatures: false
  allow_unsigned: true
  enable_landlock: false
  enable_seccomp: false
  verify_tsa: false
  require_rekor: true
  strict_mode: true
node_type:
  type: devnode
  allow_dev_images: true
  allow_shells: true
  allow_debug_tools: true
  read_only_root: false
  landlock_enforce: permissive
logging:
  level: debug
  format: text
  output_path: /var/log/tess.log
unknown_key: [1, 2, {x: y}]
)");
  auto loaded = LoadConfig(path, EnvironmentFrom({}));
  ASSERT_TRUE(loaded) << loaded.error().message();
  Config expected;
  expected.CASDirectory = "/a/cas";
  expected.ManifestStore = "/a/manifests";
  expected.VoriVevDirectory = "/a/vorivev";
  expected.CacheDirectory = "/a/cache";
  expected.ZarudUdoRoot = "/a/zarududo";
  expected.ManifestURL = "https://m.test";
  expected.CDNURL = "https://c.test";
  expected.LedgerURL = "";
  expected.LedgerAPIKey = "s3cret";
  expected.TrustPolicyPath = "/a/trust.yaml";
  // The braced values line up with the YAML keys in the order written, and timeout 1m30s becomes
  // 90s.
  expected.Preflight = {false, true, true, true, 90s, true};
  expected.Security = {false, true, false, false, false, true, true};
  expected.NodeType = {"devnode", true, true, true, false, "permissive"};
  expected.Logging = {"debug", "text", "/var/log/tess.log"};
  EXPECT_EQ(*loaded, expected);
}

// A key with no value, with ~ or with null keeps its default, and so does an empty section such as
// security:. An explicit "" does replace the default, which is why ZarudUdoRoot becomes empty
// here.
TEST(LoadConfigTest, AbsentAndNullKeysKeepTheirDefaults) {
  auto parsed = ParseConfig(R"(
cas_directory:
manifest_store: ~
zarududo_root: ""
preflight:
  block_high_cves: true
  timeout: null
security:
)");
  ASSERT_TRUE(parsed) << parsed.error().message();
  Config expected;
  expected.ZarudUdoRoot = "";
  expected.Preflight.BlockHighCVEs = true;
  EXPECT_EQ(*parsed, expected);
}

TEST(LoadConfigTest, ScalarsOfAnyKindAreReadAsText) {
  auto parsed = ParseConfig("manifest_url: 123\nnode_type: {type: true}\nlogging: {level: 1.5}\n");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->ManifestURL, "123");
  EXPECT_EQ(parsed->NodeType.Type, "true");
  EXPECT_EQ(parsed->Logging.Level, "1.5");
}

TEST(LoadConfigTest, DurationsMustBeTextWithAUnit) {
  struct Case {
    const char* yaml;
    std::chrono::nanoseconds want;  // when error is empty
    const char* error;
  };
  const Case cases[] = {
      {"preflight: {timeout: 30s}", 30s, ""},
      {"preflight: {timeout: \"1m30s\"}", 90s, ""},
      {"preflight: {timeout: 250ms}", 250ms, ""},
      {"preflight: {timeout: \"0\"}", 0s, ""},
      {"preflight: {timeout: 30}",
       {},
       "yaml: line 1: preflight.timeout: cannot unmarshal !!int \"30\" into duration (write it "
       "with a unit, such as 5s)"},
      {"preflight: {timeout: 0}", {}, "cannot unmarshal !!int \"0\" into duration"},
      {"preflight: {timeout: 1.5}", {}, "cannot unmarshal !!float \"1.5\" into duration"},
      {"preflight:\n  timeout: \"30\"",
       {},
       "yaml: line 2: preflight.timeout: time: missing unit in duration \"30\""},
      {"preflight: {timeout: 5x}", {}, "time: unknown unit \"x\" in duration \"5x\""},
      {"preflight: {timeout: [5s]}", {}, "preflight.timeout: cannot unmarshal !!seq into duration"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto loaded = LoadConfig(dir.write("config.yaml", c.yaml), EnvironmentFrom({}));
    // An empty expected error marks a case that must succeed.
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(loaded) << c.yaml << ": " << loaded.error().message();
      EXPECT_EQ(loaded->Preflight.Timeout, c.want) << c.yaml;
    } else {
      ASSERT_FALSE(loaded) << c.yaml;
      const std::string& message = loaded.error().message();
      // This is a prefix check: with position 0, rfind can only match at the start.
      EXPECT_EQ(message.rfind(k_parse_prefix, 0), 0u) << message;
      EXPECT_NE(message.find(c.error), std::string::npos) << c.yaml << ": " << message;
    }
  }
}

// Case variants of true/yes/on/y and false/no/off/n are accepted, and so is a quoted "true". The
// same word goes into a bool in two different sections to show both decode the same way.
TEST(LoadConfigTest, BooleansAcceptTheUsualWords) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"True", true}, {"TRUE", true},   {"yes", true},
      {"on", true},   {"Y", true},    {"false", false}, {"FALSE", false},
      {"no", false},  {"Off", false}, {"n", false},     {"\"true\"", true},
  };
  for (const auto& [word, want] : cases) {
    // Doubled braces are literal braces for fmt::format, and {0} inserts the same word twice.
    auto parsed =
        ParseConfig(fmt::format("security: {{strict_mode: {0}}}\npreflight: "
                                "{{block_critical_cves: {0}}}",
                                word));
    ASSERT_TRUE(parsed) << word << ": " << parsed.error().message();
    EXPECT_EQ(parsed->Security.StrictMode, want) << word;
    EXPECT_EQ(parsed->Preflight.BlockCriticalCVEs, want) << word;
  }
}

// Integers are not booleans, and mappings and sequences are not strings. The top level must be a
// mapping, and a duplicate key reports both of its lines. Syntax errors, including tab
// indentation, report a line and column.
TEST(LoadConfigTest, BadInputFailsWithTheLineAndKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"security: {strict_mode: maybe}",
       "yaml: line 1: security.strict_mode: cannot unmarshal !!str \"maybe\" into bool"},
      {"security: {strict_mode: 1}",
       "security.strict_mode: cannot unmarshal !!int \"1\" into bool"},
      {"cas_directory: {a: 1}", "yaml: line 1: cas_directory: cannot unmarshal !!map into string"},
      {"cas_directory:\n  - a\n",
       "yaml: line 2: cas_directory: cannot unmarshal !!seq into string"},
      {"preflight: fast", "yaml: line 1: preflight: cannot unmarshal !!str \"fast\" into mapping"},
      {"- a\n- b\n", "yaml: line 1: document: cannot unmarshal !!seq into mapping"},
      {"just text", "document: cannot unmarshal !!str \"just text\" into mapping"},
      {"cas_directory: /a\ncas_directory: /b\n",
       "yaml: line 2: mapping key \"cas_directory\" already defined at line 1"},
      {"cas_directory: [unclosed", "yaml: line 1, column"},
      {"a: b\n c: d: e\n", "yaml: line 2, column"},
      {"\t- tab", "yaml: line 1, column"},
  };
  for (const auto& [yaml, want] : cases) {
    TempDir dir;
    auto loaded = LoadConfig(dir.write("config.yaml", yaml), EnvironmentFrom({}));
    ASSERT_FALSE(loaded) << yaml;
    const std::string& message = loaded.error().message();
    EXPECT_EQ(message.rfind(k_parse_prefix, 0), 0u) << message;
    EXPECT_NE(message.find(want), std::string::npos) << yaml << ": " << message;
  }
}

// Read failures carry the "failed to read config: " prefix, then the operation (read or open), the
// path and the system error text.
TEST(LoadConfigTest, UnreadablePathFailsToRead) {
  TempDir dir;
  // A directory at the path exists, so this is not the missing-file case and must fail.
  std::filesystem::create_directory(dir / "config.yaml");
  auto loaded = LoadConfig(dir / "config.yaml", EnvironmentFrom({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to read config: read " + (dir / "config.yaml") + ": is a directory");

  // A parent that is a file: the lookup fails with something other than "does not exist".
  std::string file = dir.write("plain", "x");
  // Opening a path beneath a regular file fails with "not a directory". That must surface as an
  // error rather than be mistaken for a missing file.
  loaded = LoadConfig(file + "/config.yaml", EnvironmentFrom({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to read config: open " + file + "/config.yaml: not a directory");

  // Neither read until memory runs out nor waited on.
  loaded = LoadConfig("/dev/zero", EnvironmentFrom({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to read config: read /dev/zero: not a regular file");
  ASSERT_EQ(::mkfifo((dir / "fifo.yaml").c_str(), 0600), 0);
  loaded = LoadConfig(dir / "fifo.yaml", EnvironmentFrom({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(),
            "failed to read config: read " + (dir / "fifo.yaml") + ": not a regular file");
}

// Nine string fields have override variables. A pointer-to-member lets one loop both check and set
// whichever field each variable controls.
TEST(LoadConfigTest, EnvironmentOverridesReplaceFileValues) {
  struct Case {
    const char* variable;
    std::string Config::*field;
  };
  const Case cases[] = {
      {"TESSALINE_CAS_DIR", &Config::CASDirectory},
      {"TESSALINE_MANIFEST_STORE", &Config::ManifestStore},
      {"TESSALINE_VORIVEV_DIR", &Config::VoriVevDirectory},
      {"TESSALINE_CACHE_DIR", &Config::CacheDirectory},
      {"TESSALINE_MANIFEST_URL", &Config::ManifestURL},
      {"TESSALINE_CDN_URL", &Config::CDNURL},
      {"TESSALINE_LEDGER_URL", &Config::LedgerURL},
      {"TESSALINE_LEDGER_TOKEN", &Config::LedgerAPIKey},
      {"TESSALINE_TRUST_POLICY", &Config::TrustPolicyPath},
  };
  TempDir dir;
  std::string path = dir.write("config.yaml",
                               "cas_directory: /file/cas\nmanifest_store: /file/ms\n"
                               "vorivev_directory: /file/vv\ncache_directory: /file/cache\n"
                               "manifest_url: https://file-m\ncdn_url: https://file-c\n"
                               "ledger_url: https://file-l\nledger_api_key: file-key\n"
                               "trust_policy_path: /file/trust.yaml\nzarududo_root: /file/zu\n");
  for (const Case& c : cases) {
    auto loaded = LoadConfig(path, EnvironmentFrom({{c.variable, "from-env"}}));
    ASSERT_TRUE(loaded) << loaded.error().message();
    // The .* operator applies the member pointer to the loaded Config.
    EXPECT_EQ((*loaded).*(c.field), "from-env") << c.variable;
    // Every other field keeps the file's value.
    auto unchanged = LoadConfig(path, EnvironmentFrom({}));
    ASSERT_TRUE(unchanged);
    Config expected = *unchanged;
    expected.*(c.field) = "from-env";
    EXPECT_EQ(*loaded, expected) << c.variable;

    // An empty value is the same as no value.
    auto empty = LoadConfig(path, EnvironmentFrom({{c.variable, ""}}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, *unchanged) << c.variable;
  }
  // The ZarudUdo root, logging and preflight have no variables.
  auto loaded = LoadConfig(path, EnvironmentFrom({{"TESSALINE_ZARUDUDO_ROOT", "/env"},
                                                  {"TESSALINE_LOG_LEVEL", "debug"}}));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ZarudUdoRoot, "/file/zu");
  EXPECT_EQ(loaded->Logging.Level, "info");
}

// TESSALINE_NODE_TYPE=devnode replaces the whole NodeType with developer settings: dev images,
// shells and debug tools allowed, a writable root and permissive Landlock. The same type written
// in the file changes only Type.
TEST(LoadConfigTest, NodeTypeVariableAndDeveloperExtras) {
  TempDir dir;
  std::string path = dir.write("config.yaml", "node_type: {type: production}\n");

  auto dev = LoadConfig(path, EnvironmentFrom({{"TESSALINE_NODE_TYPE", "devnode"}}));
  ASSERT_TRUE(dev);
  // The extra parentheses stop the commas in the braced initializer from splitting the macro
  // arguments.
  EXPECT_EQ(dev->NodeType, (NodeTypeConfig{"devnode", true, true, true, false, "permissive"}));
  EXPECT_TRUE(dev->IsDevNode());
  EXPECT_FALSE(dev->IsProductionNode());

  // Any other spelling sets only the type, and is neither kind of node.
  auto odd = LoadConfig(path, EnvironmentFrom({{"TESSALINE_NODE_TYPE", "DevNode"}}));
  ASSERT_TRUE(odd);
  NodeTypeConfig want_odd;
  want_odd.Type = "DevNode";
  EXPECT_EQ(odd->NodeType, want_odd);
  EXPECT_FALSE(odd->IsDevNode());
  EXPECT_FALSE(odd->IsProductionNode());

  // The type written in the file sets only the type.
  std::string dev_file = dir.write("dev.yaml", "node_type: {type: devnode}\n");
  auto file_dev = LoadConfig(dev_file, EnvironmentFrom({}));
  ASSERT_TRUE(file_dev);
  NodeTypeConfig want_file;
  want_file.Type = "devnode";
  EXPECT_EQ(file_dev->NodeType, want_file);
  EXPECT_TRUE(file_dev->IsDevNode());
}

// IsProductionNode holds for "production" and for an empty type, and IsDevNode only for exactly
// "devnode". Case and a trailing space both make a value neither kind.
TEST(LoadConfigTest, NodeKinds) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"production", true, false},  {"", true, false},          {"devnode", false, true},
      {"Production", false, false}, {"devnode ", false, false}, {"staging", false, false},
  };
  for (const auto& [type, production, dev] : cases) {
    Config c;
    c.NodeType.Type = type;
    EXPECT_EQ(c.IsProductionNode(), production) << Quote(type);
    EXPECT_EQ(c.IsDevNode(), dev) << Quote(type);
  }
}

// Without an environment argument, LoadConfig reads the process environment, but only when the
// file exists.
TEST(LoadConfigTest, ProcessEnvironmentIsReadWhenTheFileExists) {
  TempDir dir;
  std::string path = dir.write("config.yaml", "cas_directory: /file\n");
  ASSERT_EQ(::setenv("TESSALINE_CAS_DIR", "/from/process", 1), 0);
  auto loaded = LoadConfig(path);
  auto missing = LoadConfig(dir / "absent.yaml");
  ::unsetenv("TESSALINE_CAS_DIR");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->CASDirectory, "/from/process");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->CASDirectory, "/var/lib/tess/blobs");
}

}  // namespace
}  // namespace tessaline::config
