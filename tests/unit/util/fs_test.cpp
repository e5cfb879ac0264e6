/*
 * Tests the file helpers against a real temporary directory. ReadFile and OpenRegularFile refuse
 * anything but a regular file within a size limit. WriteFileAtomic writes under a temporary name
 * and renames it, while WriteFileExact writes in place. MakeDirs and MakeDirsLeafFirst create
 * parents with exact modes. Errors are checked both by full message, shaped as the system call,
 * the path and the errno text, and by errno through IsErrno. Many cases set the umask with
 * ScopedUmask to show that each requested mode comes out exactly whatever the mask.
 */
#include "util/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::util {
namespace {

using tessaline::testing::read_file;
using tessaline::testing::TempDir;

using tessaline::testing::PermissionsOf;
using tessaline::testing::ScopedUmask;

// Lists the names in one directory, not recursing, so tests can check that no stray temporary file
// was left.
std::set<std::string> entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(ReadFileTest, ReadsWholeFileAndReportsErrorsLikeSystemCalls) {
  TempDir dir;
  // The size is not a round number and byte 5 is NUL, so a read that stopped early or at a NUL
  // would come back short.
  std::string big(200 * 1024 + 17, 'x');
  big[5] = '\0';
  std::string path = dir.write("big", big);
  auto read = ReadFile(path);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, big);

  auto empty = ReadFile(dir.write("empty", ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  auto missing = ReadFile(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing") + ": no such file or directory");
  EXPECT_TRUE(IsErrno(missing.error(), ENOENT));

  // A directory is refused with a read message, not an open one, unlike the missing file above.
  auto directory = ReadFile(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path().string() + ": is a directory");
}

// A file may reach the limit but not pass it: 100 bytes pass a limit of 100 and fail a limit of
// 99.
TEST(ReadFileTest, MaxSizeIsInclusive) {
  TempDir dir;
  std::string path = dir.write("f", std::string(100, 'a'));
  auto exact = ReadFile(path, 100);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 100u);

  auto over = ReadFile(path, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "read " + path + ": file is larger than 99 bytes");
}

// Files from outside may be anything: what is not a regular file of sensible size is refused with
// the path named, at once (a FIFO without a writer must not block, /dev/zero must not be read
// until memory runs out), and a path with a NUL byte never reaches open(2).
TEST(ReadFileTest, RefusesWhatIsNotARegularFileOfSensibleSize) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: the size is there, the disk blocks are not.
  const std::string huge = dir.write("huge", "");
  // One byte past k_max_read_size without disk blocks behind it, so the refusal must come from the
  // reported size, not from reading.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(k_max_read_size) + 1), 0);
  const std::string at_cap = dir.write("at-cap", "");
  // A file of exactly the default limit, read in full at the end to show the default limit is
  // inclusive too.
  ASSERT_EQ(::truncate(at_cap.c_str(), static_cast<off_t>(k_max_read_size)), 0);
  const std::string link = dir / "link-to-fifo";
  std::filesystem::create_symlink(fifo, link);

  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
      {fifo, "read " + fifo + ": not a regular file"},
      {link, "read " + link + ": not a regular file"},
      {dir.path().string(), "read " + dir.path().string() + ": is a directory"},
      {huge, "read " + huge + ": file is larger than 67108864 bytes"},
      {std::string("/etc\0/passwd", 12), R"(open "/etc\x00/passwd": contains a NUL byte)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = ReadFile(c.path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    // OpenRegularFile with the same limit must give the identical message for each case.
    auto opened = OpenRegularFile(c.path, k_max_read_size);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
  }
  // With the at-cap file, a smaller explicit limit is refused and named in the message, while the
  // default limit admits the file whole.
  auto small_cap = ReadFile(at_cap, 1000);
  ASSERT_FALSE(small_cap);
  EXPECT_EQ(small_cap.error().message(), "read " + at_cap + ": file is larger than 1000 bytes");
  auto whole = ReadFile(at_cap);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->size(), k_max_read_size);
}

TEST(PathHelpersTest, PathsWithANulByteAreRefused) {
  TempDir dir;
  const std::string cut = dir / std::string("a\0b", 3);
  // The expected text quotes the whole path with the NUL written as \x00. Each helper names the
  // call it would have made: mkdir, open or lstat.
  const std::string quoted = "\"" + (dir / "a") + "\\x00b\"";
  EXPECT_EQ(MakeDirs(cut, 0755).error().message(), "mkdir " + quoted + ": contains a NUL byte");
  EXPECT_EQ(WriteFileAtomic(cut, "x", 0644).error().message(),
            "open " + quoted + ": contains a NUL byte");
  EXPECT_EQ(WriteFileExact(cut, "x", 0644).error().message(),
            "open " + quoted + ": contains a NUL byte");
  EXPECT_EQ(PathExists(cut).error().message(), "lstat " + quoted + ": contains a NUL byte");
  // Nothing was made under the part before the NUL.
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(ReadFileTest, LargeFilesReadExactlyAndKeepTheLimit) {
  // Large files take the buffer sized to whole huge pages; the content must come back byte for
  // byte whatever the size's remainder, and the limit must hold on that path too.
  TempDir dir;
  // The sizes are exactly 8 MiB, one byte under it, and 12 MiB plus 4093, so both an exact size
  // and uneven remainders are read.
  for (size_t size : {size_t{8} << 20, (size_t{8} << 20) - 1, (size_t{12} << 20) + 4093}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The byte value climbs by about one per byte and wraps, so a byte read at the wrong offset
    // differs from the expected one.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) >> 7);
    const std::string path = dir.write("large", content);
    auto read = ReadFile(path);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->size(), size);
    // Comparing with == inside EXPECT_TRUE avoids printing megabytes of content when the check
    // fails.
    EXPECT_TRUE(*read == content);

    auto exact = ReadFile(path, size);
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_TRUE(*exact == content);
    auto over = ReadFile(path, size - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              fmt::format("read {}: file is larger than {} bytes", path, size - 1));
  }
}

TEST(WriteFileAtomicTest, GivesExactModeWhateverTheUmask) {
  // Umask 0777 would strip every bit at creation, so getting each mode exactly proves the mode
  // does not depend on the mask. Only "file" may remain afterwards.
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0777}}) {
    for (mode_t mode : {mode_t{0444}, mode_t{0600}, mode_t{0644}, mode_t{0666}, mode_t{0755}}) {
      SCOPED_TRACE(fmt::format("umask {:03o} mode {:04o}", mask, mode));
      TempDir dir;
      ScopedUmask umask(mask);
      std::string path = dir / "file";
      auto written = WriteFileAtomic(path, "content", mode);
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(PermissionsOf(path), mode);
      EXPECT_EQ(read_file(path), "content");
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{"file"});
    }
  }
}

TEST(WriteFileAtomicTest, ReplacesExistingFileAndItsMode) {
  TempDir dir;
  std::string path = dir.write("file", "old content that is longer");
  // The old file is 0666 and longer than the new content, so the test sees both the mode and the
  // length replaced.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "new", 0600));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(PermissionsOf(path), 0600u);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"file"});

  // A relative name is written beside itself in the working directory.
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto relative = WriteFileAtomic("relative", "r", 0644);
  // The working directory is restored before the assertion, so a failure cannot leave later tests
  // running inside the temporary directory.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ(read_file(dir / "relative"), "r");
}

TEST(WriteFileAtomicTest, LeavesNoTemporaryFileBehindOnFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "target");
  dir.write("target/inside", "x");

  // The rename fails: the final name is a non-empty directory.
  auto onto_directory = WriteFileAtomic(dir / "target", "data", 0644);
  ASSERT_FALSE(onto_directory);
  EXPECT_NE(onto_directory.error().message().find("rename "), std::string::npos)
      << onto_directory.error().message();
  // The error names rename, and only target remains, so the temporary file written before the
  // rename was removed.
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"target"});

  // The directory does not exist: nothing is created anywhere.
  auto missing_dir = WriteFileAtomic(dir / "missing/file", "data", 0644);
  ASSERT_FALSE(missing_dir);
  // ENOENT reaches the caller unchanged, and nothing new appears in the directory.
  EXPECT_TRUE(IsErrno(missing_dir.error(), ENOENT));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"target"});
}

TEST(WriteFileAtomicTest, FailedWriteKeepsOldContentAndRemovesTemporary) {
  TempDir dir;
  std::string path = dir.write("file", "old");
  // A file-size limit makes the write itself fail part-way (EFBIG), even for root.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so that passing the limit makes write fail with EFBIG instead of killing
  // the test process. The limit and handler are restored before any assertion can return early.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = WriteFileAtomic(path, std::string(8192, 'n'), 0644);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_TRUE(IsErrno(written.error(), EFBIG)) << written.error().message();
  // The failing write names the temporary file, beside the target with the prefix ".file.tmp-".
  // Only that prefix is fixed by the test.
  EXPECT_EQ(written.error().message().rfind("write " + dir.path().string() + "/.file.tmp-", 0), 0u)
      << written.error().message();
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{"file"});
}

// New files get the exact mode under umask 077 and 0. On an existing 0666 file, both the mode and
// a shorter content replace the old ones, so the file is truncated.
TEST(WriteFileExactTest, SetsExactModeOnNewAndExistingFiles) {
  TempDir dir;
  {
    ScopedUmask umask(077);
    ASSERT_TRUE(WriteFileExact(dir / "new", "a", 0644));
    EXPECT_EQ(PermissionsOf(dir / "new"), 0644u);
  }
  {
    ScopedUmask umask(0);
    ASSERT_TRUE(WriteFileExact(dir / "secret", "s", 0600));
    EXPECT_EQ(PermissionsOf(dir / "secret"), 0600u);
  }
  std::string existing = dir.write("existing", "a much longer old content");
  ASSERT_EQ(::chmod(existing.c_str(), 0666), 0);
  ASSERT_TRUE(WriteFileExact(existing, "short", 0600));
  EXPECT_EQ(PermissionsOf(existing), 0600u);
  EXPECT_EQ(read_file(existing), "short");

  // A missing parent is not created, and the open fails with the errno text in the message.
  auto missing = WriteFileExact(dir / "no/such", "x", 0600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "no/such") + ": no such file or directory");
}

TEST(MakeDirsTest, CreatesParentsWithExactModeAndLeavesExistingAlone) {
  TempDir dir;
  // Umask 077 would turn 0755 into 0700, so 0755 on each new level shows the mode is applied
  // exactly. The trailing slash in the path must not cause a failure.
  ScopedUmask umask(077);
  std::string existing = dir / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);

  ASSERT_TRUE(MakeDirs(existing + "/a/b/c/", 0755));
  EXPECT_EQ(PermissionsOf(existing), 0700u);
  EXPECT_EQ(PermissionsOf(existing + "/a"), 0755u);
  EXPECT_EQ(PermissionsOf(existing + "/a/b"), 0755u);
  EXPECT_EQ(PermissionsOf(existing + "/a/b/c"), 0755u);

  // Again: nothing to do, and the modes of existing directories stay.
  ASSERT_TRUE(MakeDirs(existing + "/a/b/c", 0700));
  EXPECT_EQ(PermissionsOf(existing + "/a/b/c"), 0755u);

  // A symbolic link to a directory counts as a directory.
  std::filesystem::create_directory_symlink(existing, dir.path() / "link");
  // The link resolves to existing, so d is made under existing/a with the requested 0700.
  ASSERT_TRUE(MakeDirs(dir / "link/a/d", 0700));
  EXPECT_EQ(PermissionsOf(existing + "/a/d"), 0700u);
}

TEST(MakeDirsTest, NonDirectoryInTheWayIsAnError) {
  TempDir dir;
  std::string file = dir.write("file", "x");
  struct Case {
    std::string path;
    std::string message;
  };
  // Whether the file is the target or one of its parents, the error names the file itself with
  // ENOTDIR, not the deeper path.
  for (const Case& c : {Case{file, "mkdir " + file + ": not a directory"},
                        Case{file + "/sub/deeper", "mkdir " + file + ": not a directory"}}) {
    SCOPED_TRACE(c.path);
    auto made = MakeDirs(c.path, 0755);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_TRUE(IsErrno(made.error(), ENOTDIR));
  }
}

TEST(ProcessUmaskTest, ReadsTheMaskWithoutChangingIt) {
  for (mode_t mask : {0000, 0022, 0077, 0777}) {
    ScopedUmask umask(mask);
    EXPECT_EQ(ProcessUmask(), std::optional<mode_t>(mask)) << std::oct << mask;
    // A second call must see the same mask, so reading it leaves it in place.
    EXPECT_EQ(ProcessUmask(), std::optional<mode_t>(mask)) << std::oct << mask;
  }
}

// The leaf is tried first; parents, modes and whatever is in the way come out as with MakeDirs,
// with the umask read from the process or not known at all.
TEST(MakeDirsLeafFirstTest, SameOutcomeAsMakeDirs) {
  for (mode_t mask : {0000, 0022, 0077}) {
    for (bool umask_known : {true, false}) {
      SCOPED_TRACE(::testing::Message() << std::oct << mask << (umask_known ? " known" : ""));
      TempDir dir;
      ScopedUmask umask(mask);
      // Passing nullopt makes MakeDirsLeafFirst work without knowing the mask, and the modes must
      // still come out exact.
      const std::optional<mode_t> given = umask_known ? ProcessUmask() : std::nullopt;
      const std::string root = dir / "cas";
      ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);

      // Parent missing, then parent there, then the directory itself there already.
      ASSERT_TRUE(MakeDirsLeafFirst(root + "/ab/cd", 0755, given));
      ASSERT_TRUE(MakeDirsLeafFirst(root + "/ab/ef", 0755, given));
      // The leaf exists already, so 0700 here changes nothing and ef stays 0755, as checked below.
      ASSERT_TRUE(MakeDirsLeafFirst(root + "/ab/ef", 0700, given));
      EXPECT_EQ(PermissionsOf(root), 0700u);
      for (const char* made : {"/ab", "/ab/cd", "/ab/ef"}) {
        EXPECT_EQ(PermissionsOf(root + made), 0755u) << made;
      }
      // 01777 includes the sticky bit, which must be kept too.
      ASSERT_TRUE(MakeDirsLeafFirst(root + "/sticky", 01777, given));
      EXPECT_EQ(PermissionsOf(root + "/sticky"), 01777u);

      const std::string file = dir.write("cas/file", "x");
      for (const std::string& path : {file, file + "/cd"}) {
        auto made = MakeDirsLeafFirst(path, 0755, given);
        ASSERT_FALSE(made) << path;
        EXPECT_EQ(made.error().message(), "mkdir " + file + ": not a directory");
      }
    }
  }
}

TEST(PathExistsTest, OnlyAMissingPathIsFalse) {
  TempDir dir;
  std::string file = dir.write("file", "x");
  std::filesystem::create_symlink(dir / "nowhere", dir.path() / "dangling");
  const auto exists = [](const std::string& path) {
    auto result = PathExists(path);
    return result ? std::string(*result ? "yes" : "no") : result.error().message();
  };
  EXPECT_EQ(exists(file), "yes");
  EXPECT_EQ(exists(dir.path().string()), "yes");
  // The dangling link counts as existing because the check is lstat, which looks at the link
  // itself.
  EXPECT_EQ(exists(dir / "dangling"), "yes");
  EXPECT_EQ(exists(dir / "missing"), "no");

  // A path under a regular file gives an ENOTDIR error, not a plain no.
  auto under_file = PathExists(file + "/x");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().message(), "lstat " + file + "/x: not a directory");
}

TEST(UniqueFdTest, ClosesOnceAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd first(raw);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
  }
  // F_GETFD failing with EBADF shows the last owner, third, closed the descriptor at the end of
  // the scope.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);

  UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // release hands the descriptor back without closing it and leaves kept empty, so the caller must
  // close it.
  int released = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_NE(::fcntl(released, F_GETFD), -1);
  ::close(released);
}

}  // namespace
}  // namespace tessaline::util
