/*
 * Tests copyAndVerify, which copies a source file into a new name under a directory descriptor,
 * compares the copy's SHA-256 with a declared digest and gives the copy an exact mode. Each test
 * writes its source through TempDir and passes a CopyDestination built by dst. It then checks the
 * outcome with lstat_of, read_file and exists. The cases cover large and empty content, a digest
 * given with or without its "sha256:" prefix or left empty, and removal of a copy that does not
 * match. They also cover refusal to replace or follow whatever already has the name, and failures
 * opening or reading the source.
 */
#include "vorivev/copy_and_verify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace tessaline::vorivev {
namespace {

using namespace tessaline::vorivev::testing;
using tessaline::testing::read_file;
using tessaline::testing::TempDir;

class CopyAndVerifyTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Declared after tmp because members are built in declaration order, so the directory exists
  // before it is opened.
  util::UniqueFd dir{::open(tmp.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};

  CopyDestination dst(const std::string& name) const {
    // The descriptor and name place the new file; the full path is the one quoted in the create
    // errors checked below.
    return CopyDestination{dir.get(), name, tmp / name};
  }
};

TEST_F(CopyAndVerifyTest, CopiesLargeContentWithExactMode) {
  // Several buffers' worth, with an uneven tail.
  std::string content(1024 * 1024 + 17, '\0');
  // A fixed seed keeps the content, and so its digest, the same on every run.
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  const std::string src = tmp.write("blob", content);
  const std::string hex = util::Sha256Hex(content);
  struct {
    const char* name;
    std::string hash;
    mode_t mode;
  } cases[] = {{"prefixed", "sha256:" + hex, 0751}, {"bare", hex, 0644}, {"unchecked", "", 0700}};
  for (const auto& c : cases) {
    // A failing ASSERT only leaves the lambda, so with_umask still restores the mask. With 077 in
    // force, an exact 0751 afterwards shows the mode is not filtered through the umask.
    with_umask(077,
               [&] { ASSERT_TRUE(copyAndVerify(src, dst(c.name), c.hash, c.mode)) << c.name; });
    EXPECT_EQ(lstat_of(tmp / c.name).st_mode, S_IFREG | c.mode) << c.name;
    EXPECT_EQ(read_file(tmp / c.name), content) << c.name;
  }
  // An empty blob is a valid blob.
  const std::string empty = tmp.write("empty", "");
  ASSERT_TRUE(copyAndVerify(empty, dst("empty-copy"), util::Sha256Hex(""), 0600));
  EXPECT_EQ(lstat_of(tmp / "empty-copy").st_size, 0);
}

TEST_F(CopyAndVerifyTest, MismatchDeletesTheCopy) {
  const std::string src = tmp.write("blob", "what is stored");
  const std::string declared = util::Sha256Hex("what the manifest says");
  auto copied = copyAndVerify(src, dst("copy"), "sha256:" + declared, 0755);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(), "integrity check failed: copied content is " +
                                          util::Sha256Hex("what is stored") +
                                          " but manifest declares " + declared);
  // Only the copy's content was wrong, yet the copy is removed rather than left behind.
  EXPECT_FALSE(exists(tmp / "copy"));
  // Upper-case hex is a different text, so it never matches.
  std::string upper = util::Sha256Hex("what is stored");
  // Casting to unsigned char keeps std::toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(copyAndVerify(src, dst("copy"), upper, 0755));
  EXPECT_FALSE(exists(tmp / "copy"));
}

TEST_F(CopyAndVerifyTest, NeverOverwritesOrFollowsWhatIsThere) {
  const std::string src = tmp.write("blob", "new content");
  const std::string hex = util::Sha256Hex("new content");
  tmp.write("taken", "old content");
  auto taken = copyAndVerify(src, dst("taken"), hex, 0644);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "create dst: open " + (tmp / "taken") + ": file exists");
  EXPECT_EQ(read_file(tmp / "taken"), "old content");

  // A dangling link at the destination is not a way to write somewhere else.
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "trap").c_str()), 0);
  // An exclusive create treats a symbolic link, even a dangling one, as a name that already
  // exists.
  auto trapped = copyAndVerify(src, dst("trap"), hex, 0644);
  ASSERT_FALSE(trapped);
  EXPECT_EQ(trapped.error().message(), "create dst: open " + (tmp / "trap") + ": file exists");
  EXPECT_FALSE(exists(tmp / "elsewhere"));
}

TEST_F(CopyAndVerifyTest, SourceFailures) {
  auto missing = copyAndVerify(tmp / "absent", dst("copy"), "", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "open CAS blob: open " + (tmp / "absent") + ": no such file or directory");
  EXPECT_FALSE(exists(tmp / "copy"));

  // Opening works, reading fails: the half-made copy goes.
  ASSERT_TRUE(util::MakeDirs(tmp / "adir", 0755));
  // A directory opens as a source but fails at the first read, so the destination already exists
  // when the error comes.
  auto unreadable = copyAndVerify(tmp / "adir", dst("copy"), "", 0644);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "copy: read " + (tmp / "adir") + ": is a directory");
  EXPECT_FALSE(exists(tmp / "copy"));
}

}  // namespace
}  // namespace tessaline::vorivev
