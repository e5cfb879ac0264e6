// The runtime manager against stand-in systemctl and journalctl programs that record every call:
// the smart daemon-reload across invocations, the PM QoS request held for the start only, the
// error texts with the child's output, and what each query makes of systemctl's answers.
#include "runtime/manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "fake_tool.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ShellQuote;
using testing::TempDir;

// The unit name the manager derives from k_id. Recorded systemctl calls are compared against it.
constexpr const char* k_unit = "tessaline-myorg-app-1.0.service";
constexpr const char* k_id = "myorg/app:1.0";

// Each test gets its own temporary tree holding the scripted tools, the unit directory, the reload
// markers and a file standing in the latency device path, plus a stream collecting the manager's
// output.
class ManagerTest : public ::testing::Test {
 protected:
  // A manager whose systemctl runs `body` (after recording the call).
  ManagerOptions options_with(const std::string& body) {
    // emplace rebuilds the script at the same path. Its call log is appended to and never cleared,
    // so calls made before a second options_with still appear in calls().
    m_systemctl.emplace(m_dir, "systemctl", body);
    ManagerOptions options;
    options.systemctlPath = m_systemctl->path();
    // This journalctl path names a file no test creates, so journal lookups fail unless a test
    // sets journalctlPath itself.
    options.journalctlPath = m_dir / "bin/no-journalctl";
    options.unitDir = m_dir / "units";
    options.reloadDir = m_dir / "run/tessaline/reload";
    options.pmQosDevice = m_dir / "cpu_dma_latency";
    // Non-following Logs output is written to this stream rather than to standard output.
    options.output = &m_out;
    return options;
  }

  void write_unit(const std::string& content) {
    m_dir.write("units/" + std::string(k_unit), content);
  }
  // One marker per unit. It holds the hash of the unit file as it was at the last reload, which is
  // what lets a later process skip the reload.
  std::string marker() const {
    return m_dir / ("run/tessaline/reload/" + std::string(k_unit) + ".hash");
  }

  TempDir m_dir;
  std::optional<FakeTool> m_systemctl;
  std::ostringstream m_out;
};

TEST_F(ManagerTest, SmartReloadOnlyWhenTheUnitFileChanged) {
  const ManagerOptions options = options_with("exit 0");
  write_unit("[Unit]\nDescription=one\n");
  {
    // One Manager reloads once and then starts twice.
    Manager first(options);
    ASSERT_TRUE(first.Start(k_id));
    ASSERT_TRUE(first.Start(k_id));  // the in-memory map answers
  }
  EXPECT_EQ(m_systemctl->calls(),
            (std::vector<std::string>{"daemon-reload", std::string("start ") + k_unit,
                                      std::string("start ") + k_unit}));
  // The marker carries the hash to the next invocation.
  EXPECT_EQ(read_file(marker()), util::Sha256Hex("[Unit]\nDescription=one\n"));
  // The marker and its directory get fixed modes, compared on the permission bits only.
  struct stat st {};
  ASSERT_EQ(::stat(marker().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((m_dir / "run/tessaline/reload").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A later invocation: no reload for the unchanged unit, even with blanks around the marker.
  m_dir.write("run/tessaline/reload/" + std::string(k_unit) + ".hash",
              " " + util::Sha256Hex("[Unit]\nDescription=one\n") + "\n");
  // A fresh Manager has no in-memory record, so only the marker can spare the reload. The
  // surrounding blanks are trimmed before the hash is compared.
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(m_systemctl->count("daemon-reload"), 1);

  // Rewritten unit: reloaded, marker rewritten.
  write_unit("[Unit]\nDescription=two\n");
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(m_systemctl->count("daemon-reload"), 2);
  EXPECT_EQ(read_file(marker()), util::Sha256Hex("[Unit]\nDescription=two\n"));

  // Markers gone (a reboot): reloaded again.
  fs::remove_all(m_dir.path() / "run");
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(m_systemctl->count("daemon-reload"), 3);
  // Five starts so far: two from the first Manager and one each from the three later ones.
  EXPECT_EQ(m_systemctl->count("start"), 5);
}

// Failing to read or write a marker is never an error. The manager treats it as no marker and
// reloads, so each start here costs a daemon-reload.
TEST_F(ManagerTest, ReloadMarkerThatCannotBeWrittenDoesNotFailTheStart) {
  const ManagerOptions options = options_with("exit 0");
  write_unit("unit\n");
  // A file where the marker directory should be.
  m_dir.write("run/tessaline/reload", "not a directory");
  ASSERT_TRUE(Manager(options).Start(k_id));
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(m_systemctl->count("daemon-reload"), 2);
  // A FIFO in place of the marker is not waited on: it is taken for no marker.
  fs::remove(m_dir.path() / "run/tessaline/reload");
  fs::create_directories(m_dir.path() / "run/tessaline/reload");
  ASSERT_EQ(::mkfifo(marker().c_str(), 0644), 0);
  // The start returns instead of blocking on a FIFO with no writer, and it reloads as if no marker
  // existed.
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(m_systemctl->count("daemon-reload"), 3);
}

TEST_F(ManagerTest, FailuresCarryTheOutputAndTheCause) {
  // The script fails start, stop and restart with exit 5, writing to both streams. It fails
  // daemon-reload only once the flag file beside its call log exists.
  const ManagerOptions options = options_with(R"SH(
case "$1" in
  daemon-reload) [ -e "$calls.reload-fails" ] && { echo "Failed to reload daemon: Access denied" >&2; exit 1; } ;;
  start|stop|restart) echo "Job for $2 failed." ; echo "Unit $2 not found." >&2; exit 5 ;;
esac
exit 0)SH");
  // No unit file: a plain reload, then systemctl's own complaint.
  Manager manager(options);
  auto started = manager.Start(k_id);
  ASSERT_FALSE(started);
  // The message joins systemctl's two output lines with a newline, drops the trailing newline, and
  // appends ": exit status 5".
  EXPECT_EQ(started.error().message(), std::string("failed to start container: Job for ") + k_unit +
                                           " failed.\nUnit " + k_unit +
                                           " not found.: exit status 5");
  EXPECT_EQ(m_systemctl->calls(),
            (std::vector<std::string>{"daemon-reload", std::string("start ") + k_unit}));
  // With no unit file there is no hash to store, so no marker is written even though a reload ran.
  EXPECT_FALSE(fs::exists(marker()));

  auto stopped = manager.Stop(k_id);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), std::string("failed to stop container: Job for ") + k_unit +
                                           " failed.\nUnit " + k_unit +
                                           " not found.: exit status 5");
  auto restarted = manager.Restart(k_id);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().message(), std::string("failed to restart container: Job for ") +
                                             k_unit + " failed.\nUnit " + k_unit +
                                             " not found.: exit status 5");

  // A reload that fails stops both Start and Restart before they touch the unit.
  m_dir.write("systemctl.calls.reload-fails", "");
  // Writing the unit now makes its hash new, so Start has to reload and runs into the failing
  // reload.
  write_unit("unit\n");
  const std::string reload_error =
      "failed to reload systemd: daemon-reload failed: Failed to reload daemon: Access denied: "
      "exit status 1";
  auto start_again = manager.Start(k_id);
  ASSERT_FALSE(start_again);
  EXPECT_EQ(start_again.error().message(), reload_error);
  auto restart_again = manager.Restart(k_id);
  ASSERT_FALSE(restart_again);
  EXPECT_EQ(restart_again.error().message(), reload_error);
  EXPECT_FALSE(fs::exists(marker()));
  // Only the two calls made before the flag file count. The failed reloads stopped Start and
  // Restart before either touched the unit.
  EXPECT_EQ(m_systemctl->count("start") + m_systemctl->count("restart"), 2);

  // No systemctl at all.
  ManagerOptions missing = options;
  missing.systemctlPath = m_dir / "bin/absent";
  auto no_tool = Manager(missing).Stop(k_id);
  ASSERT_FALSE(no_tool);
  // With no output there is nothing between the two colons. The spawn error follows, naming the
  // missing path.
  EXPECT_EQ(no_tool.error().message(), "failed to stop container: : fork/exec " +
                                           missing.systemctlPath + ": no such file or directory");
}

// Restart reloads every time, even right after Start reloaded the unchanged unit. Stop never
// reloads.
TEST_F(ManagerTest, RestartAlwaysReloads) {
  const ManagerOptions options = options_with("exit 0");
  write_unit("unit\n");
  Manager manager(options);
  ASSERT_TRUE(manager.Start(k_id));
  ASSERT_TRUE(manager.Restart(k_id));
  ASSERT_TRUE(manager.Restart(k_id));
  ASSERT_TRUE(manager.Stop(k_id));
  EXPECT_EQ(
      m_systemctl->calls(),
      (std::vector<std::string>{"daemon-reload", std::string("start ") + k_unit, "daemon-reload",
                                std::string("restart ") + k_unit, "daemon-reload",
                                std::string("restart ") + k_unit, std::string("stop ") + k_unit}));
}

// The stand-in looks at its parent's open descriptors while the start runs.
TEST_F(ManagerTest, LatencyRequestIsHeldForTheStartOnly) {
  // The script scans its parent's /proc descriptors for one open on the device and records, for
  // each call, whether the manager held it.
  const std::string device = m_dir / "cpu_dma_latency";
  ManagerOptions options = options_with(R"SH(
case "$1" in
  start|daemon-reload)
    held=no
    for fd in /proc/$PPID/fd/*; do
      [ "$(readlink "$fd")" = )SH" + ShellQuote(device) +
                                        R"SH( ] && held=yes
    done
    echo "$1 held=$held" >>"$calls.qos" ;;
esac
exit 0)SH");
  write_unit("unit\n");
  // An empty file in the device's place lets the manager open it and write the request.
  m_dir.write("cpu_dma_latency", "");
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(read_file(m_dir / "systemctl.calls.qos"), "daemon-reload held=yes\nstart held=yes\n");
  // The request written is four zero bytes: a 32-bit latency value of 0.
  EXPECT_EQ(read_file(device), std::string(4, '\0'));
  // Once Start returns, no descriptor of this process still refers to the device, so the request
  // lasted for the start only.
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec).string(), device) << "request still held";
  }

  // Disabled, or a host without the device: the start goes on without a request.
  fs::remove(m_dir.path() / "systemctl.calls.qos");
  // Turning the option off, and then removing the device, each give a start that opens nothing.
  // With the device gone, nothing recreates it.
  options.pmQosEnabled = false;
  ASSERT_TRUE(Manager(options).Start(k_id));
  options.pmQosEnabled = true;
  fs::remove(device);
  ASSERT_TRUE(Manager(options).Start(k_id));
  EXPECT_EQ(read_file(m_dir / "systemctl.calls.qos"), "start held=no\nstart held=no\n");
  EXPECT_FALSE(fs::exists(device));
}

TEST_F(ManagerTest, StatusKeepsTheTextOfAStoppedUnit) {
  // A stopped unit makes systemctl status exit 3. The manager keeps the combined text in Text and
  // reports the exit in Err beside it.
  Manager manager(options_with(R"SH(
echo "○ $2 - Tessaline Container"
echo "     Active: inactive (dead)" >&2
exit 3)SH"));
  StatusResult status = manager.Status(k_id);
  EXPECT_EQ(status.Text,
            std::string("○ ") + k_unit + " - Tessaline Container\n     Active: inactive (dead)\n");
  ASSERT_TRUE(status.Err.has_value());
  EXPECT_EQ(status.Err->message(), "exit status 3");
  EXPECT_EQ(m_systemctl->calls(),
            (std::vector<std::string>{std::string("status ") + k_unit + " --no-pager"}));
}

TEST_F(ManagerTest, IsRunningOnlyForExactlyActive) {
  struct Case {
    const char* body;
    bool running;
  };
  // A unit counts as running only when the output, trimmed of blanks, is exactly active and the
  // exit status is 0. Stderr text does not matter, and a script killed by a signal counts as not
  // running.
  const Case cases[] = {
      {"echo active", true},
      {"echo '  active  '; echo 'warning: something' >&2", true},
      {"echo activating; exit 3", false},
      {"echo inactive; exit 3", false},
      {"echo active; exit 3", false},
      {"echo 'active (running)'", false},
      {"echo failed; exit 3", false},
      {"kill -9 $$", false},
  };
  for (const Case& c : cases) {
    Manager manager(options_with(c.body));
    EXPECT_EQ(manager.IsRunning(k_id), c.running) << c.body;
  }
  // The query is is-active with the unit name and no further arguments.
  EXPECT_EQ(m_systemctl->calls().back(), std::string("is-active ") + k_unit);
  ManagerOptions missing = options_with("exit 0");
  missing.systemctlPath = m_dir / "bin/absent";
  // A systemctl that cannot be started also answers not running rather than failing.
  EXPECT_FALSE(Manager(missing).IsRunning(k_id));
}

// systemctl only points at the journal: a failed start carries the journal's last lines below
// its message, and without a journal the message alone.
TEST_F(ManagerTest, FailedStartCarriesTheLastLinesOfTheJournal) {
  ManagerOptions options = options_with(R"SH(
case "$1" in start) echo "Job for $2 failed."; exit 1 ;; esac
exit 0)SH");
  // The journal script prints nine entries, a blank line and a line containing an escape byte.
  // Flag files make it fail or print nothing.
  FakeTool journalctl(m_dir, "journalctl", R"SH(
[ -e "$calls.fail" ] && exit 1
[ -e "$calls.empty" ] && exit 0
for i in 1 2 3 4 5 6 7 8 9; do echo "entry $i"; done
echo
printf 'Directory lacks /usr/.\033[2J Refusing.\n')SH");
  options.journalctlPath = journalctl.path();
  Manager manager(options);
  auto started = manager.Start(k_id);
  ASSERT_FALSE(started);
  const std::string systemctl_says =
      std::string("failed to start container: Job for ") + k_unit + " failed.: exit status 1";
  // Of the eleven lines printed, the blank one is dropped and the last eight are kept: entries 3
  // to 9 plus the final line. Each is indented two spaces, and the escape byte is written out as
  // \x1b.
  EXPECT_EQ(started.error().message(),
            systemctl_says + "\nLast lines of the journal of " + k_unit +
                ":\n  entry 3\n  entry 4\n  entry 5\n  entry 6\n  entry 7\n  entry 8\n  entry 9\n"
                "  Directory lacks /usr/.\\x1b[2J Refusing.");
  EXPECT_EQ(journalctl.calls(),
            (std::vector<std::string>{std::string("-u ") + k_unit + " --no-pager -q -o cat -n 8"}));

  // Whether the journal fails or is empty, the error is the systemctl message alone.
  for (const char* without : {"journalctl.calls.fail", "journalctl.calls.empty"}) {
    m_dir.write(without, "");
    auto again = manager.Start(k_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), systemctl_says) << without;
  }
  // A start that works does not look at the journal.
  const size_t looked = journalctl.calls().size();
  // A successful start must leave the journal script's call log unchanged.
  ASSERT_TRUE(Manager(options_with("exit 0")).Start(k_id));
  EXPECT_EQ(journalctl.calls().size(), looked);
}

TEST_F(ManagerTest, LogsArgumentsAndCollectedText) {
  ManagerOptions options = options_with("exit 0");
  FakeTool journalctl(m_dir, "journalctl", R"SH(
[ -e "$calls.fail" ] && { echo "No journal files were found." >&2; exit 1; }
echo "line one"
echo "line two" >&2
printf 'line three')SH");
  options.journalctlPath = journalctl.path();
  Manager manager(options);
  // A count of 0 adds no -n. Standard output and error are gathered in the order written, and a
  // missing final newline is added, as with "line three".
  ASSERT_TRUE(manager.Logs(k_id, 0, false));
  ASSERT_TRUE(manager.Logs(k_id, 100, false));
  EXPECT_EQ(m_out.str(), "line one\nline two\nline three\nline one\nline two\nline three\n");
  EXPECT_EQ(journalctl.calls(),
            (std::vector<std::string>{std::string("-u ") + k_unit + " --no-pager",
                                      std::string("-u ") + k_unit + " --no-pager -n 100"}));

  m_dir.write("journalctl.calls.fail", "");
  // A negative count also adds no -n. The failure carries only the exit status and not
  // journalctl's stderr text.
  auto failed = manager.Logs(k_id, -5, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to get logs: exit status 1");
  EXPECT_EQ(journalctl.calls().back(), std::string("-u ") + k_unit + " --no-pager");
}

TEST_F(ManagerTest, FollowedLogsGoStraightToThisProgramsOutput) {
  ManagerOptions options = options_with("exit 0");
  FakeTool journalctl(m_dir, "journalctl", R"SH(
echo "to stdout"; echo "to stderr" >&2
[ -e "$calls.fail" ] && exit 2
exit 0)SH");
  options.journalctlPath = journalctl.path();
  Manager manager(options);

  // Standard output and error of this process are pointed at files for the call.
  auto followed = [&](std::string& out, std::string& err) {
    // Flushing first keeps earlier buffered output out of the files. The saved descriptors restore
    // the real streams before the files are read.
    fflush(stdout);
    fflush(stderr);
    const int saved_out = ::dup(1), saved_err = ::dup(2);
    const std::string out_path = m_dir / "follow.out", err_path = m_dir / "follow.err";
    FILE* out_file = ::fopen(out_path.c_str(), "w");
    FILE* err_file = ::fopen(err_path.c_str(), "w");
    ::dup2(::fileno(out_file), 1);
    ::dup2(::fileno(err_file), 2);
    // Following passes -n 20 -f and lets journalctl write straight to the inherited descriptors,
    // so the manager's output stream stays empty.
    auto result = manager.Logs(k_id, 20, true);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::fclose(out_file);
    ::fclose(err_file);
    out = read_file(out_path);
    err = read_file(err_path);
    return result;
  };
  std::string out, err;
  ASSERT_TRUE(followed(out, err));
  EXPECT_EQ(out, "to stdout\n");
  EXPECT_EQ(err, "to stderr\n");
  EXPECT_EQ(m_out.str(), "");
  EXPECT_EQ(journalctl.calls(),
            (std::vector<std::string>{std::string("-u ") + k_unit + " --no-pager -n 20 -f"}));

  m_dir.write("journalctl.calls.fail", "");
  auto failed = followed(out, err);
  ASSERT_FALSE(failed);
  // A failed follow reports only the exit status.
  EXPECT_EQ(failed.error().message(), "exit status 2");
}

TEST_F(ManagerTest, ListContainersRunsListUnitsAndToleratesFailure) {
  Manager manager(options_with(R"SH(
[ -e "$calls.fail" ] && { echo "tessaline-x.service loaded active running x"; exit 1; }
echo "tessaline-web.service loaded active running Tessaline Container: web v1"
echo "warning: on stderr" >&2)SH"));
  auto listed = manager.ListContainers();
  ASSERT_TRUE(listed);
  // The single unit line is parsed as ParseListUnits would parse it, and list-units asks for all
  // tessaline- units without pager or legend.
  EXPECT_EQ(*listed, (std::vector<ContainerInfo>{{"web", "active", true, false}}));
  EXPECT_EQ(m_systemctl->calls(),
            (std::vector<std::string>{"list-units tessaline-* --all --no-pager --no-legend"}));
  m_dir.write("systemctl.calls.fail", "");
  // A failing list-units gives an empty but successful result, and the unit line printed before
  // exit 1 is discarded.
  listed = manager.ListContainers();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  ManagerOptions missing = options_with("exit 0");
  missing.systemctlPath = m_dir / "bin/absent";
  // The same holds when systemctl cannot be run at all.
  listed = Manager(missing).ListContainers();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

TEST_F(ManagerTest, ManifestIdWithNulIsRefused) {
  Manager manager(options_with("exit 0"));
  // The ID is refused before any systemctl call, with the NUL shown as \x00. IsRunning answers
  // false for it.
  const std::string bad("a\0b", 3);
  auto started = manager.Start(bad);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "invalid manifest ID \"a\\x00b\": contains a NUL byte");
  EXPECT_FALSE(manager.IsRunning(bad));
  EXPECT_TRUE(m_systemctl->calls().empty());
}

TEST(ManagerDefaults, SpecifiedPaths) {
  // NewManager uses the system tools, the system unit directory, a reload directory under /run and
  // the real latency device, with the request turned on.
  Manager manager = NewManager();
  const ManagerOptions& options = manager.options();
  EXPECT_EQ(options.systemctlPath, "/usr/bin/systemctl");
  EXPECT_EQ(options.journalctlPath, "/usr/bin/journalctl");
  EXPECT_EQ(options.unitDir, "/etc/systemd/system");
  EXPECT_EQ(options.reloadDir, "/run/tessaline/reload");
  EXPECT_EQ(options.pmQosDevice, "/dev/cpu_dma_latency");
  EXPECT_TRUE(options.pmQosEnabled);
}

}  // namespace
}  // namespace tessaline::runtime
