// Paths, existence, verification and removal of stored blobs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cas_fixture.hpp"
#include "fetch/blob_fetcher.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::fetch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A 64-character digest: "ab" followed by 62 zeros. GetPath files it under ab/00/, so the second
// directory level is taken from characters 2 and 3, not from a second distinct pair.
const std::string k_hex = "ab" + std::string(62, '0');

// The layout is casDir/h[0..2]/h[2..4]/h, and a leading "sha256:" is dropped before splitting. For
// example, "sha256:abcd" becomes ab/cd/abcd, the same path as the bare "abcd".
TEST(BlobPathTest, LaysOutTwoLevelsOfHexPairs) {
  BlobFetcher fetcher = NewBlobFetcher("http://unused", "/var/lib/tess/blobs");
  struct Case {
    std::string hash;
    std::string path;
  } cases[] = {
      {"abcd", "/var/lib/tess/blobs/ab/cd/abcd"},
      {"sha256:abcd", "/var/lib/tess/blobs/ab/cd/abcd"},
      {"sha256:" + k_hex, "/var/lib/tess/blobs/ab/00/" + k_hex},
      {k_hex, "/var/lib/tess/blobs/ab/00/" + k_hex},
      // Upper case is a different name, never folded.
      {"ABCD", "/var/lib/tess/blobs/AB/CD/ABCD"},
  };
  for (const auto& c : cases) {
    auto path = fetcher.GetPath(c.hash);
    // ASSERT_TRUE ends the test here, so *path below is never read from a result that holds an
    // error.
    ASSERT_TRUE(path) << c.hash << ": " << path.error().message();
    EXPECT_EQ(*path, c.path) << c.hash;
  }

  // A trailing slash on casDir does not produce a doubled separator: "/srv/cas/" joined with
  // ab/cd/abcd gives "/srv/cas/ab/cd/abcd".
  fetcher.casDir = "/srv/cas/";
  EXPECT_EQ(fetcher.GetPath("abcd").value(), "/srv/cas/ab/cd/abcd");
}

// Four hex characters is the shortest accepted digest. Slashes, dots, NUL, spaces and a doubled
// prefix are all refused by the hex check. The message quotes the text with control bytes escaped,
// as in \x00.
TEST(BlobPathTest, RefusesShortAndNonHexDigests) {
  TempDir dir;
  BlobFetcher fetcher = NewBlobFetcher("http://unused", dir / "cas");
  struct Case {
    std::string hash;
    std::string message;
  } cases[] = {
      {"abc", "invalid hash: too short"},
      {"sha256:abc", "invalid hash: too short"},
      {"sha256:", "invalid hash: too short"},
      {"", "invalid hash: too short"},
      // "sha256" alone is not a prefix followed by anything, so it is the digest text itself.
      {"sha256", "invalid hash: \"sha256\" is not hexadecimal"},
      {"ab/../../etc/passwd", "invalid hash: \"ab/../../etc/passwd\" is not hexadecimal"},
      {"sha256:../../../../x", "invalid hash: \"sha256:../../../../x\" is not hexadecimal"},
      {"abcd/", "invalid hash: \"abcd/\" is not hexadecimal"},
      {std::string("abcd\0ef", 7), "invalid hash: \"abcd\\x00ef\" is not hexadecimal"},
      {"sha256:sha256:abcd", "invalid hash: \"sha256:sha256:abcd\" is not hexadecimal"},
      {"abcd ", "invalid hash: \"abcd \" is not hexadecimal"},
  };
  for (const auto& c : cases) {
    auto path = fetcher.GetPath(c.hash);
    // gtest evaluates the streamed message only when the assertion fails, so *path is read only
    // when a path was wrongly produced.
    ASSERT_FALSE(path) << c.hash << " gave " << *path;
    EXPECT_EQ(path.error().message(), c.message);
    // Every operation refuses the digest before touching anything.
    EXPECT_EQ(fetcher.Exists(c.hash).error().message(), c.message);
    EXPECT_EQ(fetcher.blob_mode(c.hash).error().message(), c.message);
    EXPECT_EQ(fetcher.Verify(c.hash).error().message(), c.message);
    EXPECT_EQ(fetcher.Remove(c.hash).error().message(), c.message);
    EXPECT_EQ(fetcher.FetchBlob(c.hash, 0).error().message(), c.message);
  }
  // None of the operations above created the store root, so each refused the digest before
  // touching the disk.
  EXPECT_FALSE(fs::exists(dir / "cas"));
}

TEST(BlobStoreTest, ExistsVerifyAndRemove) {
  TempDir dir;
  BlobFetcher fetcher = NewBlobFetcher("http://unused", dir / "cas");
  std::string content = "hello, blob\n";
  std::string hex = util::Sha256Hex(content);
  std::string path =
      dir.write("cas/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex, content);
  // Mode 0444 is what stored blobs carry, and blob_mode must report exactly these bits.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  EXPECT_TRUE(fetcher.Exists(hex).value());
  EXPECT_TRUE(fetcher.Exists("sha256:" + hex).value());
  EXPECT_FALSE(fetcher.Exists(util::Sha256Hex("other")).value());
  // The permission bits come with the same look-up; a missing blob has none.
  EXPECT_EQ(fetcher.blob_mode(hex).value(), std::optional<mode_t>(0444));
  // A missing blob is a success holding nullopt, not an error.
  EXPECT_EQ(fetcher.blob_mode(util::Sha256Hex("other")).value(), std::nullopt);

  // The bare form is compared with the prefix added.
  EXPECT_TRUE(fetcher.Verify(hex)) << fetcher.Verify(hex).error().message();
  EXPECT_TRUE(fetcher.Verify("sha256:" + hex));

  // The upper-cased copy is stored under its own upper-case path. Verify hashes the content and
  // reports lowercase hex, so the names differ and the check fails.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_path =
      dir.write("cas/" + upper.substr(0, 2) + "/" + upper.substr(2, 2) + "/" + upper, content);
  EXPECT_EQ(fetcher.Verify(upper).error().message(),
            "hash mismatch: expected sha256:" + upper + ", got sha256:" + hex);

  // Content stored under the digest of different text, so the name and the content disagree.
  std::string wrong = util::Sha256Hex("not the content");
  dir.write("cas/" + wrong.substr(0, 2) + "/" + wrong.substr(2, 2) + "/" + wrong, content);
  EXPECT_EQ(fetcher.Verify("sha256:" + wrong).error().message(),
            "hash mismatch: expected sha256:" + wrong + ", got sha256:" + hex);

  std::string missing = util::Sha256Hex("missing");
  auto not_there = fetcher.Verify(missing);
  ASSERT_FALSE(not_there);
  // Opening a missing blob yields an error that names the path and still carries errno ENOENT for
  // util::IsErrno.
  EXPECT_TRUE(
      not_there.error().message().starts_with("failed to open blob: open " + dir.path().string()))
      << not_there.error().message();
  EXPECT_TRUE(util::IsErrno(not_there.error(), ENOENT));

  auto directory =
      dir / ("cas/" + missing.substr(0, 2) + "/" + missing.substr(2, 2) + "/" + missing);
  // A directory at the blob's path opens but cannot be read, so the failure comes from the hashing
  // step, not the open.
  fs::create_directories(directory);
  EXPECT_TRUE(fetcher.Verify(missing).error().message().starts_with("failed to hash blob: read "));
  fs::remove(directory);

  // Remove succeeds on a 0444 file, because unlinking depends on the directory's permissions, not
  // the file's.
  ASSERT_TRUE(fetcher.Remove(hex));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fetcher.Exists(hex).value());
  // Removing what is not there is not an error.
  EXPECT_TRUE(fetcher.Remove(hex));
  EXPECT_TRUE(fetcher.Remove(missing));
  // Remove(hex) used the lowercase name, so the upper-case file is untouched.
  EXPECT_TRUE(fs::exists(upper_path));
}

TEST(BlobStoreTest, ExistsReportsFailuresOtherThanMissing) {
  TempDir dir;
  BlobFetcher fetcher = NewBlobFetcher("http://unused", dir / "cas");
  // "ab" is a file where a directory should be.
  dir.write("cas/ab", "x");
  auto exists = fetcher.Exists("abcd");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "stat " + (dir / "cas/ab/cd/abcd") + ": not a directory");
}

// The blob path is a symlink to a 0400 file outside the store.
TEST(BlobStoreTest, RemoveDeletesALinkNotItsTarget) {
  TempDir dir;
  BlobFetcher fetcher = NewBlobFetcher("http://unused", dir / "cas");
  std::string outside = dir.write("outside", "keep me");
  ASSERT_EQ(::chmod(outside.c_str(), 0400), 0);
  fs::create_directories(dir / "cas/ab/cd");
  fs::create_symlink(outside, dir / "cas/ab/cd/abcd");

  ASSERT_TRUE(fetcher.Remove("abcd"));
  EXPECT_FALSE(fs::is_symlink(dir / "cas/ab/cd/abcd"));
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The target's mode is still 0400, so neither the unlink nor any permission change reached the
  // target.
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

TEST(BlobStoreTest, RemoveReportsWhatItCouldNotDelete) {
  TempDir dir;
  BlobFetcher fetcher = NewBlobFetcher("http://unused", dir / "cas");
  // A non-empty directory at the blob's path cannot be removed. The error names the path and is
  // followed by the system's reason.
  fs::create_directories(dir / "cas/ab/cd/abcd/inside");
  auto removed = fetcher.Remove("abcd");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("failed to remove blob: remove " +
                                                    (dir / "cas/ab/cd/abcd") + ": "))
      << removed.error().message();
}

}  // namespace
}  // namespace tessaline::fetch
