/*
 * Checks the manifest Store made by NewStore. store_manifest copies a source file to the ID's
 * .json file under the store directory, Get returns that path when it exists, List gathers stored
 * IDs, and path_of maps an ID to its file. Each test gets a fresh temporary root in which the
 * store directory does not yet exist. The tests pin exact modes, replacement that leaves no
 * temporary file, unchanged content after each kind of failure, and ID checks that keep paths
 * inside the store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manifest/store.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::manifest {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class StoreTest : public ::testing::Test {
 protected:
  // The store sits under the test's own temporary root, so tests never share one.
  std::string store_dir() const { return m_dir / "var/lib/tess/manifests"; }
  Store store() const {
    return NewStore("https://manifests.example", store_dir(), m_dir / "cache");
  }
  // Every call overwrites the same download.json, so each source must be stored before the next
  // call.
  std::string source(const std::string& content) const {
    return m_dir.write("download.json", content);
  }

  // Names of every entry under `dir`, recursively, relative to it.
  static std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> names;
    // The walk lists directories as well as files, and sorting makes the order independent of the
    // file system.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      names.push_back(fs::relative(e.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    return st.st_mode & 07777;
  }

  testing::TempDir m_dir;
};

TEST_F(StoreTest, StoresGetsAndListsManifests) {
  Store s = store();
  // A slash in an ID becomes a subdirectory of the store.
  ASSERT_TRUE(s.store_manifest("nginx-alpine", source(R"({"id":"nginx-alpine"})")));
  ASSERT_TRUE(s.store_manifest("myorg/myapp-v1.2.3", source(R"({"id":"myorg/myapp-v1.2.3"})")));
  ASSERT_TRUE(s.store_manifest("alpine", source("{}")));

  auto path = s.Get("nginx-alpine");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, store_dir() + "/nginx-alpine.json");
  EXPECT_EQ(testing::read_file(*path), R"({"id":"nginx-alpine"})");

  auto namespaced = s.Get("myorg/myapp-v1.2.3");
  ASSERT_TRUE(namespaced) << namespaced.error().message();
  EXPECT_EQ(*namespaced, store_dir() + "/myorg/myapp-v1.2.3.json");
  EXPECT_EQ(testing::read_file(*namespaced), R"({"id":"myorg/myapp-v1.2.3"})");

  auto ids = s.List();
  ASSERT_TRUE(ids) << ids.error().message();
  // List returns sorted IDs with the namespace part kept.
  EXPECT_THAT(*ids, ElementsAre("alpine", "myorg/myapp-v1.2.3", "nginx-alpine"));
}

TEST_F(StoreTest, StoredFilesAndDirectoriesHaveExactModes) {
  // Under umask 077, modes taken from the umask would be 0700 and 0600. The expected 0755
  // directories, including the namespace one, and the 0644 file show they are set exactly.
  mode_t old_umask = ::umask(077);
  auto stored = store().store_manifest("myorg/app", source("{}"));
  ::umask(old_umask);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(mode_of(store_dir()), 0755u);
  EXPECT_EQ(mode_of(store_dir() + "/myorg"), 0755u);
  EXPECT_EQ(mode_of(store_dir() + "/myorg/app.json"), 0644u);
}

TEST_F(StoreTest, StoringAgainReplacesTheFileAndLeavesNoTemporaryFile) {
  Store s = store();
  // The long first file makes any bytes left over from it visible once the short second one
  // replaces it.
  ASSERT_TRUE(s.store_manifest("web", source(std::string(100000, ' ') + "{}")));
  ASSERT_TRUE(s.store_manifest("web", source(R"({"v":2})")));
  EXPECT_EQ(testing::read_file(store_dir() + "/web.json"), R"({"v":2})");
  EXPECT_THAT(tree(store_dir()), ElementsAre("web.json"));
  // Storing a stored file onto itself keeps its content.
  ASSERT_TRUE(s.store_manifest("web", store_dir() + "/web.json"));
  EXPECT_EQ(testing::read_file(store_dir() + "/web.json"), R"({"v":2})");
}

TEST_F(StoreTest, FailuresLeaveTheStoredFileAsItWas) {
  Store s = store();
  // "old" is not JSON; the store copies bytes without parsing them.
  ASSERT_TRUE(s.store_manifest("web", source("old")));

  auto missing = s.store_manifest("web", m_dir / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open manifest: open " + (m_dir / "nope.json") +
                                           ": no such file or directory");

  fs::create_directories(m_dir / "a-directory");
  // Opening a directory succeeds on Linux and the read fails, so this message says read rather
  // than open.
  auto unreadable = s.store_manifest("web", m_dir / "a-directory");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            "failed to open manifest: read " + (m_dir / "a-directory") + ": is a directory");

  // A FIFO is refused at once instead of waiting for a writer that never comes.
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  auto fifo = s.store_manifest("web", m_dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(),
            "failed to open manifest: read " + (m_dir / "fifo") + ": not a regular file");

  // After all three failures the old content and the single file remain.
  EXPECT_EQ(testing::read_file(store_dir() + "/web.json"), "old");
  EXPECT_THAT(tree(store_dir()), ElementsAre("web.json"));
}

TEST_F(StoreTest, AStoreDirectoryThatCannotBeMadeIsReported) {
  // A plain file where the store directory belongs makes directory creation fail. The second case
  // repeats this one level down, at the namespace directory.
  m_dir.write("var/lib/tess/manifests", "a file, not a directory");
  auto stored = store().store_manifest("web", source("{}"));
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().message(), StartsWith("failed to create manifest store: mkdir "));

  fs::remove(store_dir());
  fs::create_directories(store_dir());
  m_dir.write("var/lib/tess/manifests/myorg", "a file where the namespace goes");
  stored = store().store_manifest("myorg/app", source("{}"));
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().message(), StartsWith("failed to create manifest store: mkdir "));
}

// A full file system in the middle of the copy: the old manifest stays whole and no partial
// file is left behind. Runs on a small tmpfs in this test process's own mount namespace.
TEST_F(StoreTest, AFullFileSystemLeavesTheOldManifestWhole) {
  // static makes the process unshare its mount namespace once. Marking / recursively private keeps
  // the tmpfs mount below from propagating outside it.
  static bool private_mounts = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!private_mounts) GTEST_SKIP() << "needs a private mount namespace (root)";
  fs::create_directories(store_dir());
  // 64 KiB is room for the small manifest but not for the one-MiB source stored next.
  ASSERT_EQ(::mount("tmpfs", store_dir().c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{store_dir()};

  Store s = store();
  const std::string old_manifest = R"({"id":"web","version":"1"})";
  ASSERT_TRUE(s.store_manifest("web", source(old_manifest)));
  auto stored = s.store_manifest("web", source(std::string(1 << 20, 'x')));
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().message(), StartsWith("failed to create store file: "));
  EXPECT_NE(stored.error().message().find("no space left on device"), std::string::npos)
      << stored.error().message();
  EXPECT_EQ(testing::read_file(store_dir() + "/web.json"), old_manifest);
  EXPECT_THAT(tree(store_dir()), ElementsAre("web.json"));
}

// Only names ending in .json count, with the suffix stripped; other suffixes and an empty
// namespace directory add nothing.
TEST_F(StoreTest, ListKeepsOnlyJSONFilesAndOneNamespaceLevel) {
  m_dir.write("var/lib/tess/manifests/a.json", "{}");
  m_dir.write("var/lib/tess/manifests/b.txt", "");
  m_dir.write("var/lib/tess/manifests/c.json.bak", "");
  fs::create_directories(store_dir() + "/ns");
  auto ids = store().List();
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_THAT(*ids, ElementsAre("a"));

  m_dir.write("var/lib/tess/manifests/ns/x.json", "{}");
  m_dir.write("var/lib/tess/manifests/ns/.x.json.tmp-AbCdEf", "");
  m_dir.write("var/lib/tess/manifests/ns/deeper/y.json", "{}");
  fs::create_directories(store_dir() + "/dir.json");
  m_dir.write("var/lib/tess/manifests/B.json", "{}");
  m_dir.write("var/lib/tess/manifests/a.b.json", "{}");
  fs::create_symlink("a.json", store_dir() + "/link.json");
  // The expected order is plain byte order, so "B" precedes "a". The symlink counts, while the
  // directory named dir.json, the temporary file and anything two levels down do not.
  ids = store().List();
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_THAT(*ids, ElementsAre("B", "a", "a.b", "link", "ns/x"));
}

// A missing store lists as empty, but a file in its place is an error.
TEST_F(StoreTest, ListOfAMissingStoreIsEmpty) {
  auto ids = store().List();
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_THAT(*ids, IsEmpty());

  m_dir.write("var/lib/tess/manifests", "not a directory");
  ids = store().List();
  ASSERT_FALSE(ids);
  EXPECT_THAT(ids.error().message(), StartsWith("failed to read manifest store: "));
}

// A missing manifest is "not found", but a file where the namespace directory belongs makes stat
// itself fail, and that is reported as an error.
TEST_F(StoreTest, GetOfAMissingManifest) {
  auto path = store().Get("nginx-alpine");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "manifest not found: nginx-alpine");

  m_dir.write("var/lib/tess/manifests/myorg", "a file where the namespace goes");
  path = store().Get("myorg/app");
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().message(), StartsWith("failed to stat manifest: stat "));
}

TEST_F(StoreTest, IDsCannotLeaveTheStore) {
  m_dir.write("outside.json", "{}");
  // Each ID climbs out through a '..' component, and store_manifest and Get refuse it with the
  // same message.
  const std::string ids[] = {"../outside", "../../../outside", "myorg/../../outside", ".."};
  for (const std::string& id : ids) {
    auto stored = store().store_manifest(id, source("{}"));
    ASSERT_FALSE(stored) << id;
    EXPECT_EQ(stored.error().message(),
              "invalid manifest ID \"" + id + "\": path contains '..' component");
    auto got = store().Get(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().message(), stored.error().message());
  }
  // An empty ID and one with an embedded NUL are also refused. The length-10 constructor keeps the
  // bytes after the NUL.
  EXPECT_FALSE(store().store_manifest("", source("{}")));
  EXPECT_FALSE(store().store_manifest(std::string("a\0/../../x", 10), source("{}")));
  // None of the refused calls created the store directory.
  EXPECT_FALSE(fs::exists(store_dir()));
  // Other unusual IDs stay inside and are joined cleanly.
  EXPECT_EQ(store().path_of("./a//b"), store_dir() + "/a/b.json");
  // A trailing slash on the store root is dropped, and ".." inside a name is not a component, so
  // "a..b" stays a plain file name.
  EXPECT_EQ(NewStore("", store_dir() + "/", "").path_of("a..b"), store_dir() + "/a..b.json");
}

}  // namespace
}  // namespace tessaline::manifest
