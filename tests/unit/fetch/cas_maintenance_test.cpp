// CAS statistics and the removal of blobs no stored manifest names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cas_fixture.hpp"
#include "fetch/blob_fetcher.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::fetch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A manifest that passes validation and names `hashes` as its files' contents.
std::string manifest_json(const std::string& id, const std::vector<std::string>& hashes) {
  // Entries are named /f0, /f1 and so on, each a 1-byte file of mode 420 (0644). A comma goes
  // before every entry but the first.
  std::string files;
  for (size_t i = 0; i < hashes.size(); ++i) {
    if (!files.empty()) files += ",";
    files += "\"/f" + std::to_string(i) + "\":{\"type\":\"file\",\"hash\":\"" + hashes[i] +
             "\",\"size\":1,\"mode\":420}";
  }
  // A /etc directory entry (mode 493, 0755) is always appended, so even an empty `hashes` yields a
  // non-empty files object.
  files += std::string(files.empty() ? "" : ",") + "\"/etc\":{\"type\":\"directory\",\"mode\":493}";
  return "{\"id\":\"" + id + "\",\"version\":\"1\",\"format_version\":\"2.0\",\"files\":{" + files +
         "},\"runtime\":{\"entrypoint\":[\"/bin/sh\"]}}";
}

// root and store are only paths; each test creates what it needs. TestFetcher records pauses
// instead of sleeping.
class CasMaintenanceTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string root = dir / "cas";
  std::string store = dir / "manifests";
  BlobFetcher fetcher = TestFetcher("http://unused", root);

  std::string put_blob(const std::string& content) { return PutBlob(dir, content); }
  static std::string hex_of(const std::string& content) { return util::Sha256Hex(content); }
};

// Every regular file counts, including .tmp leftovers and files under secrets: 3 + 1000 + 4 + 10 =
// 1017 bytes in 4 files. BlobCount stays empty.
TEST_F(CasMaintenanceTest, StatsCountEveryFile) {
  put_blob("one");
  put_blob(std::string(1000, 'x'));
  std::string hex = hex_of("partial");
  dir.write("cas/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex + ".tmp", "part");
  dir.write("cas/secrets/abc.enc", "0123456789");

  auto stats = fetcher.GetStats();
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->TotalBlobs, 4);
  EXPECT_EQ(stats->TotalSize, 3 + 1000 + 4 + 10);
  EXPECT_TRUE(stats->BlobCount.empty());

  // An existing but empty root gives zero counts, not an error.
  fs::create_directories(dir / "empty");
  fetcher.casDir = dir / "empty";
  stats = fetcher.GetStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->TotalBlobs, 0);
  EXPECT_EQ(stats->TotalSize, 0);
}

TEST_F(CasMaintenanceTest, StatsOfAMissingRootFail) {
  auto stats = fetcher.GetStats();
  ASSERT_FALSE(stats);
  // A missing root is an error, unlike an empty one.
  EXPECT_EQ(stats.error().message(),
            "failed to walk CAS: stat " + root + ": no such file or directory");
}

TEST_F(CasMaintenanceTest, CleanupRemovesExactlyTheOrphans) {
  std::string kept_prefixed = put_blob("kept with prefix");
  std::string kept_bare = put_blob("kept bare");
  std::string kept_namespaced = put_blob("kept by a namespaced manifest");
  std::string orphan = put_blob("orphan");
  std::string only_invalid = put_blob("named only by an invalid manifest");
  // A partial download named <hex>.tmp is not a blob, so cleanup treats it as an orphan.
  std::string partial = dir.write("cas/" + hex_of("x").substr(0, 2) + "/" +
                                      hex_of("x").substr(2, 2) + "/" + hex_of("x") + ".tmp",
                                  "interrupted");
  // Files under root/secrets are never listed or removed.
  std::string secret = dir.write("cas/secrets/" + hex_of("s") + ".enc", "ciphertext");

  dir.write("manifests/app.json",
            manifest_json("app", {"sha256:" + hex_of("kept with prefix"), hex_of("kept bare")}));
  dir.write("manifests/myorg/tool.json",
            manifest_json("myorg/tool", {"sha256:" + hex_of("kept by a namespaced manifest")}));
  // No format version: fails validation, protects nothing.
  std::string invalid =
      manifest_json("bad", {"sha256:" + hex_of("named only by an invalid manifest")});
  // The 23 characters removed are exactly "format_version":"2.0", with the quotes and trailing
  // comma.
  invalid.replace(invalid.find("\"format_version\":\"2.0\","), 23, "");
  dir.write("manifests/bad.json", invalid);
  dir.write("manifests/broken.json", "{not json");
  // Not a manifest file by its name.
  dir.write("manifests/orphan.json.bak", manifest_json("x", {"sha256:" + hex_of("orphan")}));

  // The orphan, the blob named only by the invalid manifest, and the partial file. The kept blobs
  // and the secret are not in this list.
  std::vector<std::string> expected = {orphan, only_invalid, partial};
  std::sort(expected.begin(), expected.end());

  // The dry run returns the same sorted list but deletes nothing.
  auto listed = fetcher.Cleanup(store, /*dryRun=*/true);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(*listed, expected);
  for (const auto& path : expected) EXPECT_TRUE(fs::exists(path)) << path;

  auto removed = fetcher.Cleanup(store, /*dryRun=*/false);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, expected);
  for (const auto& path : expected) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : {kept_prefixed, kept_bare, kept_namespaced, secret}) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  // CasIsClean passes afterwards because the .tmp file is gone and secrets is skipped.
  EXPECT_TRUE(CasIsClean(root));

  // A second run finds nothing left to remove.
  removed = fetcher.Cleanup(store, false);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
}

TEST_F(CasMaintenanceTest, WithoutAManifestStoreNothingIsRemoved) {
  std::string blob = put_blob("unreferenced");
  // With no store directory, cleanup succeeds and removes nothing.
  auto removed = fetcher.Cleanup(store, false);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_TRUE(removed->empty());
  EXPECT_TRUE(fs::exists(blob));

  // An existing but empty store protects nothing.
  fs::create_directories(store);
  removed = fetcher.Cleanup(store, false);
  ASSERT_TRUE(removed);
  // With an empty store directory, every blob is an orphan and is removed.
  EXPECT_EQ(*removed, std::vector<std::string>{blob});
  EXPECT_FALSE(fs::exists(blob));
}

TEST_F(CasMaintenanceTest, CleanupRemovesLinksButNotTheirTargets) {
  fs::create_directories(store);
  std::string outside = dir.write("outside", "precious");
  ASSERT_EQ(::chmod(outside.c_str(), 0400), 0);
  fs::create_directories(root + "/ab/cd");
  fs::create_symlink(outside, root + "/ab/cd/abcd");
  fs::create_symlink(dir.path(), root + "/ab/link-to-dir");

  auto removed = fetcher.Cleanup(store, false);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, (std::vector<std::string>{root + "/ab/cd/abcd", root + "/ab/link-to-dir"}));
  // The file link's target keeps its content and its 0400 mode.
  EXPECT_EQ(testing::read_file(outside), "precious");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_TRUE(fs::exists(dir / "manifests"));
}

TEST_F(CasMaintenanceTest, CleanupFailures) {
  fs::create_directories(store);
  // The CAS root is missing.
  auto removed = fetcher.Cleanup(store, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "failed to cleanup CAS: stat " + root + ": no such file or directory");

  // The manifest store is not a directory.
  std::string not_dir = dir.write("store-file", "x");
  // The CAS root is still missing here, yet the store error is the one reported, so the store is
  // read before the CAS is walked.
  removed = fetcher.Cleanup(not_dir, false);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "failed to read manifest store: open " + not_dir + ": not a directory");
}

TEST_F(CasMaintenanceTest, TrailingSlashOnTheRootStillSkipsSecrets) {
  fs::create_directories(store);
  std::string secret = dir.write("cas/secrets/key.enc", "ciphertext");
  std::string orphan = put_blob("orphan");
  // With a trailing slash the secrets directory is still recognised, so only the orphan is
  // removed.
  fetcher.casDir = root + "/";
  auto removed = fetcher.Cleanup(store, false);
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, std::vector<std::string>{orphan});
  EXPECT_TRUE(fs::exists(secret));
}

}  // namespace
}  // namespace tessaline::fetch
