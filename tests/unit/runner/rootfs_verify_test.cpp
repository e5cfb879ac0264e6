/*
 * Tests verifyRootfsAgainstManifest, which checks each hashed file entry of a manifest against the
 * file's SHA-256 digest under a root directory, and hashFileSHA256 on its own. The fixture writes
 * files under a temporary "root" directory and adds matching entries to an in-memory manifest, so
 * each test changes the disk or the manifest and then verifies. The cases cover skipped entry
 * kinds, digest format, missing and non-regular files, resolving paths and links inside the root,
 * and which failure is reported when several exist, across thread counts.
 */
#include "runner/rootfs_verify.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::runner {
namespace {

using tessaline::testing::TempDir;

// A root file system and the manifest that describes it.
class Rootfs : public ::testing::Test {
 protected:
  // Writes the file and adds a matching entry; prefixed chooses between "sha256:<hex>" and bare
  // hex, and verification accepts both. insert_or_assign replaces any earlier entry for the same
  // path.
  void add_file(const std::string& path, const std::string& content, bool prefixed = true) {
    root.write("root" + path, content);
    shared::FileEntry entry;
    entry.Type = "file";
    entry.Hash = (prefixed ? "sha256:" : "") + util::Sha256Hex(content);
    manifest.Files.insert_or_assign(path, entry);
  }
  // Adds an entry without touching the disk, for entries that must not be read or files that are
  // meant to be missing.
  void add_entry(const std::string& path, const std::string& type, const std::string& hash) {
    shared::FileEntry entry;
    entry.Type = type;
    entry.Hash = hash;
    manifest.Files.insert_or_assign(path, entry);
  }
  std::string rootfs() const { return root / "root"; }
  // threads is passed through unchanged; 0 is the fixture's default.
  util::Result<void> verify(unsigned threads = 0) const {
    RootfsVerifyOptions options;
    options.threads = threads;
    return verifyRootfsAgainstManifest(manifest, rootfs(), options);
  }

  TempDir root;
  shared::TessalineManifest manifest;
};

TEST_F(Rootfs, MatchingFilesPassAndOnlyHashedFileEntriesAreRead) {
  add_file("/bin/sh", "shell");
  add_file("/etc/os-release", "ID=test\n", /*prefixed=*/false);
  add_file("/empty", "");
  // Entries that are not hashed: nothing needs to be on disk for them.
  add_entry("/dir", "directory", "");
  // Directories, symlinks, devices and file entries with an empty hash are skipped, so none of
  // them needs anything on disk, even the link entry that carries a digest.
  add_entry("/link", "symlink", "sha256:" + std::string(64, '0'));
  add_entry("/dev/null", "device", "");
  add_entry("/nohash", "file", "");
  // A file on disk that the manifest does not name is not looked for.
  root.write("root/extra", "anything");
  auto verified = verify();
  EXPECT_TRUE(verified) << verified.error().message();
}

TEST_F(Rootfs, OneChangedByteIsAMismatchNamingTheFile) {
  add_file("/bin/sh", "shell");
  // A 300000-byte file whose last byte differs on disk checks that the whole file is hashed, not
  // just its start.
  add_file("/usr/lib/libc.so", std::string(300000, 'x'));
  const std::string expected = util::Sha256Hex(std::string(300000, 'x'));
  std::string changed(300000, 'x');
  changed[299999] = 'y';
  root.write("root/usr/lib/libc.so", changed);
  auto verified = verify();
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "rootfs file /usr/lib/libc.so hash mismatch: manifest=" +
                                            expected + " disk=" + util::Sha256Hex(changed));
}

TEST_F(Rootfs, UpperCaseDigestsDoNotMatch) {
  add_file("/a", "content");
  std::string upper = util::Sha256Hex("content");
  // Upper-casing the hex digest makes it a mismatch; the message shows the manifest digest without
  // its sha256: prefix.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  shared::FileEntry entry = manifest.Files.at("/a");
  entry.Hash = "sha256:" + upper;
  manifest.Files.insert_or_assign("/a", entry);
  auto verified = verify();
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "rootfs file /a hash mismatch: manifest=" + upper +
                                            " disk=" + util::Sha256Hex("content"));
}

TEST_F(Rootfs, MissingAndNonRegularFilesFailWithoutBlocking) {
  root.write("root/keep", "");
  add_entry("/gone", "file", "sha256:" + util::Sha256Hex("x"));
  auto missing = verify();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "hash /gone: open " + rootfs() + "/gone: no such file or directory");

  manifest.Files.clear();
  // Opening a FIFO for reading with no writer can block; this case finishing with "not a regular
  // file" shows the check does not wait on it.
  ASSERT_EQ(::mkfifo((root / "root/fifo").c_str(), 0600), 0);
  add_entry("/fifo", "file", "sha256:" + util::Sha256Hex(""));
  auto fifo = verify();
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "hash /fifo: read " + rootfs() + "/fifo: not a regular file");

  manifest.Files.clear();
  ASSERT_EQ(::mkdir((root / "root/d").c_str(), 0755), 0);
  add_entry("/d", "file", "sha256:" + util::Sha256Hex(""));
  auto dir = verify();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "hash /d: read " + rootfs() + "/d: is a directory");

  // An empty rootfs path gets its own error rather than an error about an entry.
  EXPECT_EQ(verifyRootfsAgainstManifest(manifest, "").error().message(), "empty rootfs path");
  EXPECT_EQ(verifyRootfsAgainstManifest(manifest, root / "none").error().message(),
            "rootfs: open " + (root / "none") + ": no such file or directory");
}

// Entry paths and links in the tree are resolved with the root as "/", as the container sees
// them: nothing outside the root is ever read.
TEST_F(Rootfs, PathsAndLinksCannotLeadOutOfTheRoot) {
  const std::string host_secret = root.write("secret", "host data");
  root.write("root/secret", "image data");
  // "/../secret" and "/a/../../../secret" stop climbing at the root, so both reach the root's
  // secret holding "image data", never the host file one level up.
  add_entry("/../secret", "file", "sha256:" + util::Sha256Hex("image data"));
  add_entry("/a/../../../secret", "file", "sha256:" + util::Sha256Hex("image data"));
  auto climbing = verify();
  EXPECT_TRUE(climbing) << climbing.error().message();

  manifest.Files.clear();
  // An absolute link to "/secret" names the image's /secret, not the host's.
  ASSERT_EQ(::symlink(host_secret.c_str(), (root / "root/abs").c_str()), 0);
  // The link holds the host file's absolute path; that same path recreated under the root holds
  // "image copy", and a match with that content shows the link was followed inside the root.
  root.write("root" + host_secret, "image copy");
  // Four levels of ".." from the root stop at the root, so rel reaches the root's secret.
  ASSERT_EQ(::symlink("../../../../secret", (root / "root/rel").c_str()), 0);
  add_entry("/abs", "file", "sha256:" + util::Sha256Hex("image copy"));
  add_entry("/rel", "file", "sha256:" + util::Sha256Hex("image data"));
  auto links = verify();
  EXPECT_TRUE(links) << links.error().message();
}

TEST_F(Rootfs, TheFailureReportedIsTheFirstInPathOrderWhateverTheThreads) {
  // {:03} pads to three digits, so path order equals numeric order: /f/150, then /f/170, then
  // /f/190.
  for (int i = 0; i < 200; ++i) add_file(fmt::format("/f/{:03}", i), fmt::format("file {}", i));
  root.write("root/f/150", "changed");
  root.write("root/f/170", "changed");
  ::unlink((root / "root/f/190").c_str());
  // With 1, 2 or 7 threads, the mismatch at /f/150, the first of the three failures in path order,
  // is always the one reported.
  for (unsigned threads : {1u, 2u, 7u}) {
    auto verified = verify(threads);
    ASSERT_FALSE(verified) << threads;
    EXPECT_TRUE(verified.error().message().starts_with("rootfs file /f/150 hash mismatch"))
        << threads << ": " << verified.error().message();
  }
  root.write("root/f/150", "file 150");
  root.write("root/f/170", "file 170");
  // Once both mismatches are repaired, the missing /f/190 becomes the first failure, reported as
  // an open error.
  auto missing = verify(3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "hash /f/190: open " + rootfs() + "/f/190: no such file or directory");
  root.write("root/f/190", "file 190");
  EXPECT_TRUE(verify(3));
}

TEST(HashFileSHA256, HashesWholeFilesAndRefusesWhatIsNotOne) {
  TempDir dir;
  // 1 << 20 is 1048576 bytes, and the digest must equal the one computed over the whole content in
  // memory.
  const std::string big(1 << 20, 'q');
  const std::string path = dir.write("big", big);
  auto digest = hashFileSHA256(path);
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, util::Sha256Hex(big));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  auto fifo = hashFileSHA256(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(), "read " + (dir / "fifo") + ": not a regular file");
}

}  // namespace
}  // namespace tessaline::runner
