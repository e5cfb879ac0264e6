// The pieces of a pull that need no server: which blobs an image needs, the FIPS report, where the
// manifest is cached and which servers are asked.
#include "cli/pull_image.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "logging/logger.hpp"
#include "support/http_fault_server.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::cli {
namespace {

shared::FileEntry entry(std::string type, std::string hash = {}, int64_t size = 0,
                        std::string target = {}) {
  shared::FileEntry e;
  e.Type = std::move(type);
  e.Hash = std::move(hash);
  e.Size = size;
  e.Target = std::move(target);
  return e;
}

shared::FileEntry file(std::string hash, int64_t size) {
  return entry("file", std::move(hash), size);
}

shared::SecurityInfo fips(std::string provider = {}, std::string policy = {},
                          std::string cmvp = {}) {
  shared::SecurityInfo security;
  security.FIPSMode = true;
  security.FIPSProviderPath = std::move(provider);
  security.CryptoPolicy = std::move(policy);
  security.CMVPCertificate = std::move(cmvp);
  return security;
}

TEST(PullImage, BlobSetHasOneEntryPerDistinctContent) {
  shared::TessalineManifest m;
  m.Files.insert_or_assign("/bin/a", file("sha256:aa", 10));
  m.Files.insert_or_assign("/bin/b", file("sha256:aa", 10));  // same content, one blob
  m.Files.insert_or_assign("/bin/c", file("bb", 5));
  m.Files.insert_or_assign("/bin/d", entry("file", "", 0, "/bin/a"));  // hard link
  m.Files.insert_or_assign("/etc", entry("directory"));
  m.Files.insert_or_assign("/lib", entry("symlink", "", 0, "usr/lib"));
  m.Files.insert_or_assign("/dev/null", entry("device", "sha256:cc"));
  m.Files.insert_or_assign("/x", entry("File", "sha256:dd", 1));
  const auto blobs = ManifestBlobs(m);
  const std::map<std::string, int64_t> want = {{"bb", 5}, {"sha256:aa", 10}};
  EXPECT_EQ(blobs, want);
}

TEST(PullImage, FIPSReport) {
  const std::string provider_hash = "sha256:0123456789abcdef0123";
  struct Case {
    const char* name;
    shared::SecurityInfo security;
    bool quiet;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"not a FIPS image", {}, false, ""},
      {"quiet", fips(), true, ""},
      {"provider at the default path", fips("", "FIPS", "4282"), false,
       "FIPS-140-3 mode detected in manifest\n"
       "  CMVP Certificate: #4282\n"
       "  Crypto Policy:    FIPS\n"
       "  FIPS Provider:    /usr/lib/ossl-modules/fips.so (hash: sha256:012345678...)\n"},
      {"provider missing", fips("/opt/fips.so"), false,
       "FIPS-140-3 mode detected in manifest\n"
       "  WARNING: FIPS provider /opt/fips.so not in manifest file list\n"
       "  Container may fail to enable FIPS mode at runtime\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shared::TessalineManifest m;
    m.Security = c.security;
    m.Files.insert_or_assign("/usr/lib/ossl-modules/fips.so", file(provider_hash, 1));
    // A key that differs only by its leading slash is not the provider.
    m.Files.insert_or_assign("opt/fips.so", file(provider_hash, 1));
    std::ostringstream out;
    reportPullFIPS(m, c.quiet, out);
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(PullImage, ShortProviderHashIsShownWhole) {
  shared::TessalineManifest m;
  m.Security.FIPSMode = true;
  m.Files.insert_or_assign("/usr/lib/ossl-modules/fips.so", file("abc", 1));
  std::ostringstream out;
  reportPullFIPS(m, false, out);
  EXPECT_NE(out.str().find("(hash: abc...)"), std::string::npos) << out.str();
}

TEST(PullImage, ServerBasesAndCachePath) {
  config::Config config;
  config.ManifestURL = "http://127.0.0.1:8080";
  config.CDNURL = "http://127.0.0.1:8081";
  EXPECT_EQ(ResolveManifestBase(config), "http://127.0.0.1:8080");
  EXPECT_EQ(ResolveBlobBase(config), "http://127.0.0.1:8081");
  for (const char* manifest_url : {"", k_legacy_manifest_url}) {
    config.ManifestURL = manifest_url;
    EXPECT_EQ(ResolveManifestBase(config), config::k_default_manifest_url);
  }
  for (const char* cdn_url : {"", k_legacy_cdn_url}) {
    config.CDNURL = cdn_url;
    EXPECT_EQ(ResolveBlobBase(config), config::k_default_cdn_url);
  }
  EXPECT_EQ(ManifestCachePath("/var/cache/m", "myorg/myapp-v1.2.3"),
            "/var/cache/m/myorg_myapp-v1.2.3.json");
  EXPECT_EQ(ManifestCachePath("/c", "nginx-alpine"), "/c/nginx-alpine.json");
}

// On a terminal the blob progress is one line rewritten in place, closed before the summary.
TEST(PullImage, TerminalProgressRewritesOneLine) {
  testing::HttpFaultServer server;
  testing::TempDir dir;
  shared::TessalineManifest m;
  m.ID = "app-1";
  m.Version = "1";
  m.FormatVersion = "3.0";
  m.Runtime.Cmd = {"/bin/sh"};
  for (int i = 0; i < 12; ++i) {
    const std::string content = "blob " + std::to_string(i);
    const std::string hex = util::Sha256Hex(content);
    m.Files.insert_or_assign("/f" + std::to_string(i),
                             file("sha256:" + hex, static_cast<int64_t>(content.size())));
    server.set_reply("/sha256/" + hex, testing::FaultReply::Ok(content));
  }
  server.set_reply("/v2/public/app-1/latest.json", testing::FaultReply::Ok(m.marshal_json()));

  ProcessState state{.config = {}, .logger = logging::NewDiscard(), .trust_policy = {}};
  state.config.ManifestURL = server.url();
  state.config.CDNURL = server.url();
  state.config.CASDirectory = dir / "cas";
  state.config.ManifestStore = dir / "store";
  state.config.CacheDirectory = dir / "cache";
  std::ostringstream out;
  std::ostringstream err;
  const PullIO io{.out = out, .err = err, .out_is_terminal = true, .environment = {}};
  PullOptions options;
  options.insecure = true;
  auto pulled = runPullImage("app:1", options, state, io);
  ASSERT_TRUE(pulled) << pulled.error().message();
  const std::string text = out.str();
  EXPECT_EQ(text.find("  Progress: 10/12 blobs\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r  Progress: 1/12 blobs, "), std::string::npos) << text;
  const size_t last = text.find("\r  Progress: 12/12 blobs, 0.00/0.00 MB, ");
  ASSERT_NE(last, std::string::npos) << text;
  EXPECT_NE(text.find("MB/s\x1b[K\n\n✓ Successfully pulled app:1\n", last), std::string::npos)
      << text;
}

// The content of the one file every small manifest has.
const std::string k_shell = "#!";

// A pull against a loopback server that serves `m` for "app:1" and every blob in `blobs`,
// skipping signature checks, with `stored` (and the small manifests' one file) already in the CAS.
// Output and outcome are kept for the test to read.
struct InsecurePull {
  testing::HttpFaultServer server;
  testing::TempDir dir;
  std::ostringstream out;
  std::ostringstream err;
  util::Result<void> outcome;

  explicit InsecurePull(const shared::TessalineManifest& m,
                        const std::vector<std::string>& stored = {}) {
    std::vector<std::string> all = stored;
    all.push_back(k_shell);
    for (const std::string& content : all) {
      const std::string hex = util::Sha256Hex(content);
      dir.write("cas/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex, content);
    }
    server.set_reply("/v2/public/app-1/latest.json", testing::FaultReply::Ok(m.marshal_json()));
    ProcessState state{.config = {}, .logger = logging::NewDiscard(), .trust_policy = {}};
    state.config.ManifestURL = server.url();
    state.config.CDNURL = server.url();
    state.config.CASDirectory = dir / "cas";
    state.config.ManifestStore = dir / "store";
    state.config.CacheDirectory = dir / "cache";
    const PullIO io{.out = out, .err = err, .out_is_terminal = false, .environment = {}};
    PullOptions options;
    options.insecure = true;
    outcome = runPullImage("app:1", options, state, io);
  }
};

shared::TessalineManifest small_manifest(std::string id = "app-1") {
  shared::TessalineManifest m;
  m.ID = std::move(id);
  m.Version = "1";
  m.FormatVersion = "3.0";
  m.Runtime.Cmd = {"/bin/sh"};
  m.Files.insert_or_assign("/bin/sh", file("sha256:" + util::Sha256Hex(k_shell), 2));
  return m;
}

// What the server put in the manifest is printed before any signature check: an escape sequence
// in it is shown, never sent to the terminal.
TEST(PullImage, ServerTextIsShownWithItsControlsVisible) {
  shared::TessalineManifest m = small_manifest();
  m.SourceImage = "\x1b[2J\x1b[H\xe2\x9c\x93 Signature verified\r";
  InsecurePull pull(m);
  ASSERT_TRUE(pull.outcome) << pull.outcome.error().message();
  const std::string text = pull.out.str();
  EXPECT_NE(text.find("Manifest: app-1 (format v3.0)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Source: \"\\x1b[2J\\x1b[H\xe2\x9c\x93 Signature verified\\r\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// A manifest answering "app:1" under another ID is still accepted, with a warning naming both.
TEST(PullImage, ManifestUnderAnotherIDIsWarnedAbout) {
  InsecurePull other(small_manifest("prod-v2"));
  ASSERT_TRUE(other.outcome) << other.outcome.error().message();
  EXPECT_NE(
      other.err.str().find("⚠️  Warning: manifest ID \"prod-v2\" differs from the requested "
                           "manifest ID \"app-1\"\n"),
      std::string::npos)
      << other.err.str();

  InsecurePull same(small_manifest());
  ASSERT_TRUE(same.outcome) << same.outcome.error().message();
  EXPECT_EQ(same.err.str().find("differs"), std::string::npos) << same.err.str();
}

// Sizes are the server's word: two near 2^62 sum past 2^63, which must neither overflow nor show
// as a negative figure. (The blobs are already stored, so nothing is downloaded.)
TEST(PullImage, HugeDeclaredSizesPrintAsLargePositiveFigures) {
  shared::TessalineManifest m = small_manifest();
  m.Files.insert_or_assign("/a", file("sha256:" + util::Sha256Hex("a"), int64_t{1} << 62));
  m.Files.insert_or_assign("/b", file("sha256:" + util::Sha256Hex("b"), (int64_t{1} << 62) + 5));
  InsecurePull pull(m, {"a", "b"});
  ASSERT_TRUE(pull.outcome) << pull.outcome.error().message();
  EXPECT_NE(pull.out.str().find("Downloading 3 blobs (8796093022208.00 MB)...\n"),
            std::string::npos)
      << pull.out.str();
}

}  // namespace
}  // namespace tessaline::cli
