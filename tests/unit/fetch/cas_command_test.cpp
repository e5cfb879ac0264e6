// The cas commands: their texts through the handlers, and the built program end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <sstream>
#include <string>

#include "cas_fixture.hpp"
#include "cli/cmd_cas.hpp"
#include "config/config.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::cli {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A manifest with one file entry, /bin/app, whose content is `hash`. Mode 493 is 0755 written in
// decimal. Cleanup keeps whatever blob this hash names.
std::string manifest_naming(const std::string& hash) {
  return "{\"id\":\"app\",\"version\":\"1\",\"format_version\":\"3.0\",\"files\":{\"/bin/app\":"
         "{\"type\":\"file\",\"hash\":\"" +
         hash + "\",\"size\":4,\"mode\":493}},\"runtime\":{\"cmd\":[\"/bin/app\"]}}";
}

// Config points the CAS and the manifest store into the test's temporary directory, and the CDN at
// port 1 on loopback, so any request stays on this machine.
class CasCommandTest : public ::testing::Test {
 protected:
  TempDir dir;
  // dir is declared before config and so is constructed first, which lets this initializer use
  // dir's paths.
  config::Config config = [this] {
    config::Config c;
    c.CASDirectory = dir / "cas";
    c.ManifestStore = dir / "manifests";
    c.CDNURL = "http://127.0.0.1:1";
    return c;
  }();

  // PutBlob writes under dir/cas, the same directory as config.CASDirectory, with mode 0444.
  std::string put_blob(const std::string& content) { return fetch::PutBlob(dir, content); }
};

TEST_F(CasCommandTest, StatsPrintCountAndMegabytes) {
  put_blob(std::string(1048576, 'a'));
  put_blob(std::string(524288, 'b'));
  put_blob("tiny");
  std::ostringstream out;
  ASSERT_TRUE(RunCasStats(config, out));
  // 1048576 + 524288 + 4 = 1572868 bytes, and 1572868 / 1048576 = 1.5000038, which prints with two
  // decimals as 1.50 MB.
  EXPECT_EQ(out.str(), "Total blobs: 3\nTotal size: 1.50 MB\n");

  // With the CAS root missing, RunCasStats wraps GetStats' "failed to walk CAS" error in its own
  // "failed to get stats" prefix.
  config.CASDirectory = dir / "absent";
  auto failed = RunCasStats(config, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to get stats: failed to walk CAS: stat " +
                                          (dir / "absent") + ": no such file or directory");
}

// Sparse files on a tmpfs may claim sizes near 2^63: the total must not wrap to a negative figure.
TEST_F(CasCommandTest, StatsOfFilesClaimingHugeSizesStayPositive) {
  // static makes the namespace switch run once per process. unshare moves the whole test process
  // into a new mount namespace, and MS_PRIVATE stops later mounts from propagating back. Without
  // root, both calls fail and the test is skipped.
  static bool private_mounts = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!private_mounts) GTEST_SKIP() << "needs a private mount namespace (root)";
  fs::create_directories(config.CASDirectory);
  // A 64k tmpfs can hold the files below because sparse files allocate no blocks for their claimed
  // size.
  ASSERT_EQ(::mount("tmpfs", config.CASDirectory.c_str(), "tmpfs", 0, "size=64k"), 0);
  // The destructor detaches the tmpfs on every exit from the test, including an ASSERT failure.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{config.CASDirectory};
  for (const char* name : {"huge-1", "huge-2"}) {
    const std::string path = config.CASDirectory + "/" + name;
    // open creates an empty file, and close returning 0 means both calls succeeded.
    ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // Each file claims 2^62 + 1 bytes, so together they claim 2^63 + 2, one past what a signed
    // 64-bit total can hold. Divided by 2^20, that is 2^43 = 8796093022208 MB, which is the figure
    // expected below.
    ASSERT_EQ(::truncate(path.c_str(), (off_t{1} << 62) + 1), 0) << std::strerror(errno);
  }
  std::ostringstream out;
  ASSERT_TRUE(RunCasStats(config, out));
  EXPECT_EQ(out.str(), "Total blobs: 2\nTotal size: 8796093022208.00 MB\n");
}

// Names in the store are anyone's choice who can write there: listed with controls visible.
TEST_F(CasCommandTest, CleanupShowsOddNamesWithTheirControlsVisible) {
  // The filename holds an ESC [2J sequence. No manifest names it, so cleanup lists it.
  const std::string odd = dir.write("cas/ab/cd/\x1b[2Jclear", "x");
  // The store must exist but be empty: an absent store makes cleanup remove nothing, while an
  // empty one protects nothing.
  fs::create_directories(config.ManifestStore);
  std::ostringstream out;
  ASSERT_TRUE(RunCasCleanup(config, /*dry_run=*/true, out));
  // The whole path is quoted and the ESC byte is printed as the four characters \x1b, so the
  // terminal never receives the control sequence.
  EXPECT_EQ(out.str(),
            "Would remove 1 orphaned blobs:\n  \"" + (dir / "cas/ab/cd/") + "\\x1b[2Jclear\"\n");
}

TEST_F(CasCommandTest, CleanupListsThenRemoves) {
  std::string kept = put_blob("kept");
  std::string first = put_blob("orphan one");
  std::string second = put_blob("orphan two");
  dir.write("manifests/app.json", manifest_naming(fetch::Digest("kept")));
  std::vector<std::string> orphans = {first, second};
  // Cleanup lists paths in ascending order, so the expected listing is sorted the same way.
  std::sort(orphans.begin(), orphans.end());
  std::string listing = "  " + orphans[0] + "\n  " + orphans[1] + "\n";

  std::ostringstream dry;
  ASSERT_TRUE(RunCasCleanup(config, /*dry_run=*/true, dry));
  EXPECT_EQ(dry.str(), "Would remove 2 orphaned blobs:\n" + listing);
  // The dry run only lists; both orphans are still on disk.
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));

  std::ostringstream real;
  ASSERT_TRUE(RunCasCleanup(config, false, real));
  // The real run prints the same paths as the dry run, under "Removed".
  EXPECT_EQ(real.str(), "Removed 2 orphaned blobs:\n" + listing);
  EXPECT_FALSE(fs::exists(first) || fs::exists(second));
  EXPECT_TRUE(fs::exists(kept));

  std::ostringstream again;
  ASSERT_TRUE(RunCasCleanup(config, false, again));
  // After the removal nothing is left to find, and the run prints the no-orphans line instead of
  // an empty list.
  EXPECT_EQ(again.str(), "No orphaned blobs found.\n");
}

TEST_F(CasCommandTest, CleanupWithoutAStoreRemovesNothing) {
  std::string blob = put_blob("unreferenced");
  std::ostringstream out;
  // With no manifest store directory at all, cleanup reports nothing found and keeps every blob.
  ASSERT_TRUE(RunCasCleanup(config, false, out));
  EXPECT_EQ(out.str(), "No orphaned blobs found.\n");
  EXPECT_TRUE(fs::exists(blob));

  config.CASDirectory = dir / "absent";
  // The store exists here, so the run goes on to walk the missing CAS root and reports that stat
  // failure under both prefixes.
  fs::create_directories(dir / "manifests");
  auto failed = RunCasCleanup(config, false, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to cleanup: failed to cleanup CAS: stat " +
                                          (dir / "absent") + ": no such file or directory");
}

// The program itself, with a configuration that puts every directory in the test's own temporary
// directory, run in a private mount namespace with an empty /var so that nothing of the host is
// touched even if a setting were ignored.
class CasProgramTest : public CasCommandTest {
 protected:
  // run writes a config that places every directory in dir. It then starts the program through
  // unshare and sh: sh mounts an empty tmpfs over /var in the new namespace, then execs "$0" "$@".
  // Here $0 is TESSALINE_BINARY and "$@" is --config, the config path and args.
  util::ProcessResult run(std::vector<std::string> args) {
    std::string config_path = dir.write(
        "config.yaml",
        "cas_directory: " + (dir / "cas") + "\nmanifest_store: " + (dir / "manifests") +
            "\nvorivev_directory: " + (dir / "instances") +
            "\ncache_directory: " + (dir / "cache") + "\nzarududo_root: " + (dir / "zarududo") +
            "\ntrust_policy_path: " + (dir / "trust.yaml") +
            "\ncdn_url: http://127.0.0.1:1\nlogging:\n  output_path: " + (dir / "log.json") + "\n");
    // For sh -c, the first argument after the script becomes $0, so TESSALINE_BINARY is what gets
    // exec'd.
    std::vector<std::string> argv = {"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount -t tmpfs tessaline-test /var && exec \"$0\" \"$@\"",
                                     TESSALINE_BINARY,
                                     "--config",
                                     config_path};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.argv = argv;
    // Only PATH is passed, so unshare, sh and mount can be found while nothing else from the
    // test's environment reaches the program.
    options.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    options.timeout = std::chrono::seconds(60);
    auto result = util::RunProcess(options);
    EXPECT_TRUE(result) << result.error().message();
    // When the process could not be run, the EXPECT above records the error and an empty result is
    // returned, so the caller's checks fail instead of crashing.
    return result.value_or(util::ProcessResult{});
  }
};

TEST_F(CasProgramTest, StatsAndCleanupThroughTheProgram) {
  std::string kept = put_blob("kept");
  std::string orphan = put_blob("orphan");
  // The manifest names the blob by its bare hex, which protects it just as the prefixed form does.
  dir.write("manifests/app.json", manifest_naming(util::Sha256Hex("kept")));

  auto stats = run({"cas", "stats"});
  EXPECT_EQ(stats.exit_code, 0) << stats.stderr_data;
  // "kept" plus "orphan" is 10 bytes, which rounds to 0.00 MB.
  EXPECT_EQ(stats.stdout_data, "Total blobs: 2\nTotal size: 0.00 MB\n");

  // The trailing extra argument is ignored and the command still exits 0.
  auto dry = run({"cas", "cleanup", "--dry-run", "ignored-extra-argument"});
  EXPECT_EQ(dry.exit_code, 0) << dry.stderr_data;
  EXPECT_EQ(dry.stdout_data, "Would remove 1 orphaned blobs:\n  " + orphan + "\n");
  EXPECT_TRUE(fs::exists(orphan));

  auto real = run({"cas", "cleanup"});
  EXPECT_EQ(real.exit_code, 0) << real.stderr_data;
  EXPECT_EQ(real.stdout_data, "Removed 1 orphaned blobs:\n  " + orphan + "\n");
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(kept));

  auto none = run({"cas", "cleanup"});
  // A fourth run finds the orphan already gone and prints the no-orphans line.
  EXPECT_EQ(none.stdout_data, "No orphaned blobs found.\n");
}

}  // namespace
}  // namespace tessaline::cli
