// The ownership decision: the operator override, the probe's reading of systemd-nspawn's answer,
// the cache by file system, the time limit, and that no probe directory is ever left behind. A
// stand-in systemd-nspawn checks the arguments and the probe root it is given; one test runs
// the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "idmap/decide.hpp"
#include "idmap/probe.hpp"
#include "support/run_binary.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::idmap {
namespace {

namespace fs = std::filesystem;
using tessaline::testing::read_file;
using tessaline::testing::ScopedEnv;
using tessaline::testing::ShellQuote;
using tessaline::testing::TempDir;

// Names in `dir` that begin with ".idmap-probe-".
std::vector<std::string> probe_leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".idmap-probe-", 0) == 0) found.push_back(name);
  }
  return found;
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_dir.path() / "roots/a");
    fs::create_directories(m_dir.path() / "roots/b");
    // The stand-in only compares the copy with it, so a small file serves as the program.
    m_program = m_dir.write("programs/busybox", "a program to copy\n");
  }

  // A systemd-nspawn stand-in that checks its arguments and the probe root, records each call,
  // writes `error_text` to standard error and then runs `then` (a shell command).
  ProbeSettings fake_nspawn(const std::string& error_text, const std::string& then) {
    const std::string calls = m_dir / "calls";
    std::string script = "#!/bin/sh\n";
    script += "echo \"$*\" >>" + ShellQuote(calls) + "\n";
    script += R"SH(fail() { echo "stand-in: $*" >>)SH" + ShellQuote(m_dir / "complaints") +
              R"SH(; exit 99; }
[ $# -eq 9 ] || fail "argument count $#"
[ "$1" = -q ] && [ "$2" = --register=no ] && [ "$3" = --machine=tessaline-idmap-probe ] ||
  fail "leading arguments $1 $2 $3"
case "$4" in --directory=*/.idmap-probe-*) ;; *) fail "directory argument $4" ;; esac
root=${4#--directory=}
[ "$5 $6 $7 $8 $9" = "--as-pid2 --private-users=pick --private-users-ownership=map --private-network /bin/true" ] ||
  fail "trailing arguments $5 $6 $7 $8 $9"
[ -x "$root/bin/true" ] && [ -x "$root/usr/bin/true" ] || fail "no true program"
cmp -s "$root/bin/true" )SH" +
              ShellQuote(m_program) + R"SH( || fail "bin/true is not the chosen program"
[ "$(stat -c %a "$root/bin" "$root/bin/true" "$root/usr/bin/true")" = "$(printf '755\n755\n755')" ] ||
  fail "modes"
[ -z "$(find "$root" ! -user 0 -o ! -group 0)" ] || fail "not owned by root"
)SH";
    script += "printf '%s' " + ShellQuote(error_text) + " >&2\n";
    script += then + "\n";
    const std::string path = m_dir.write("bin/fake-nspawn", script);
    ::chmod(path.c_str(), 0755);
    ProbeSettings settings;
    settings.nspawn_program = path;
    settings.busybox_paths = {m_program};
    return settings;
  }

  int calls() const {
    const std::string text = read_file(m_dir / "calls");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string complaints() const { return read_file(m_dir / "complaints"); }
  std::string root(const char* name) const { return m_dir / (std::string("roots/") + name); }
  fs::path roots() const { return m_dir.path() / "roots"; }

  TempDir m_dir;
  std::string m_program;
  ScopedEnv m_no_override{k_override_variable, nullptr};
};

TEST_F(ProbeTest, OverrideDecidesWithoutProbing) {
  struct Case {
    const char* value;
    const char* answer;
  };
  // The stand-in would answer "map"; the override must win without it being run.
  for (const Case& c : {Case{"  MAP \t", k_map}, Case{"Chown", k_chown}, Case{"\nchown\n", k_chown},
                        Case{"map", k_map}}) {
    Prober prober(fake_nspawn("", "exit 0"));
    ScopedEnv override_value(k_override_variable, c.value);
    EXPECT_EQ(prober.Decide(root("a")), c.answer) << ShellQuote(c.value);
    EXPECT_EQ(prober.probe_count(), 0);
  }
  EXPECT_EQ(calls(), 0);

  // Any other value, set or not, leaves the decision to the probe.
  for (const char* value : {"", "auto", "mapped", "ma p"}) {
    Prober prober(fake_nspawn("", "exit 1"));
    ScopedEnv override_value(k_override_variable, value);
    EXPECT_EQ(prober.Decide(root("a")), k_chown) << ShellQuote(value);
    EXPECT_EQ(prober.probe_count(), 1);
  }
  EXPECT_EQ(complaints(), "");
}

TEST_F(ProbeTest, ReadsTheAnswerFromExitStatusAndErrorText) {
  struct Case {
    const char* error_text;
    const char* then;
    const char* answer;
  };
  const Case cases[] = {
      {"", "exit 0", k_map},
      {"Failed to open system bus: No such file or directory\nidmapped mount failed\n", "exit 0",
       k_map},
      {"execv(/bin/true) failed: Exec format error\n", "exit 1", k_map},
      {"Failed to execute /bin/true: No such file or directory\n", "exit 1", k_map},
      {"idmapped mount: No such file or directory\n", "exit 1", k_chown},
      {"UID mapping not supported\nexecv(\n", "exit 1", k_chown},
      {"ID mapped mounts are apparently not available, sorry.\n", "exit 1", k_chown},
      {"Failed to receive mount namespace fd from child: execv(\n", "exit 1", k_chown},
      {"Failed to set up id-mapped mount: Invalid argument\n", "exit 1", k_chown},
      {"Failed to open system bus: Permission denied\n", "exit 1", k_chown},
      {"", "exit 1", k_chown},
      {"execv(/bin/true) ...", "kill -9 $$", k_map},
  };
  for (const Case& c : cases) {
    Prober prober(fake_nspawn(c.error_text, c.then));
    EXPECT_EQ(prober.Decide(root("a")), c.answer) << c.error_text << " / " << c.then;
    EXPECT_EQ(probe_leftovers(roots()), std::vector<std::string>{});
  }
  EXPECT_EQ(calls(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(complaints(), "");
}

TEST_F(ProbeTest, CachesOneAnswerPerFileSystem) {
  Prober prober(fake_nspawn("", "exit 0"));
  EXPECT_TRUE(prober.Supported(root("a")));
  EXPECT_TRUE(prober.Supported(root("b")));
  EXPECT_TRUE(prober.Supported(root("a") + "/"));
  EXPECT_EQ(calls(), 1);

  // Another file system gets its own probe (the probe root is made beside it, there).
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(root("a").c_str(), &here), 0);
  ASSERT_EQ(::stat("/dev/shm", &there), 0);
  ASSERT_NE(here.st_dev, there.st_dev) << "the test needs /dev/shm on its own file system";
  TempDir other_fs_holder;  // only for a unique name
  const fs::path other = fs::path("/dev/shm") / other_fs_holder.path().filename() / "root";
  fs::create_directories(other);
  EXPECT_TRUE(prober.Supported(other.string()));
  EXPECT_EQ(probe_leftovers(other.parent_path()), std::vector<std::string>{});
  fs::remove_all(other.parent_path());
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(prober.probe_count(), 2);

  // A root that cannot be examined is keyed by its path; its probe fails (nowhere to put the
  // probe root) and the failure is cached like an answer.
  const std::string missing = m_dir / "no/such/root";
  EXPECT_EQ(cacheKeyFor(missing), "path:" + missing);
  EXPECT_EQ(cacheKeyFor(root("a")), "dev:" + std::to_string(here.st_dev));
  EXPECT_FALSE(prober.Supported(missing));
  EXPECT_FALSE(prober.Supported(missing));
  EXPECT_EQ(prober.probe_count(), 3);
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(complaints(), "");
}

TEST_F(ProbeTest, ConcurrentCallersShareTheCache) {
  Prober prober(fake_nspawn("", "exit 0"));
  ASSERT_TRUE(prober.Supported(root("a")));
  std::vector<std::thread> threads;
  std::atomic<int> supported{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (prober.Supported(root(i % 2 == 0 ? "a" : "b"))) ++supported;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(supported.load(), 8);
  EXPECT_EQ(calls(), 1);
}

TEST_F(ProbeTest, ASlowProbeIsKilledAndRemoved) {
  // The stand-in leaves a child of its own holding the outputs; both are killed.
  ProbeSettings settings = fake_nspawn("execv(", "sleep 60 & exec sleep 60");
  settings.timeout = std::chrono::milliseconds(300);
  Prober prober(settings);
  EXPECT_EQ(prober.Decide(root("a")), k_chown);
  EXPECT_EQ(probe_leftovers(roots()), std::vector<std::string>{});
  EXPECT_EQ(complaints(), "");
}

TEST_F(ProbeTest, NoSystemdNspawnInPathMeansChown) {
  ProbeSettings settings;  // the default program name, looked up in PATH
  ASSERT_EQ(settings.nspawn_program, "systemd-nspawn");
  ScopedEnv path("PATH", (m_dir / "empty-bin").c_str());
  fs::create_directories(m_dir.path() / "empty-bin");
  Prober prober(settings);
  EXPECT_EQ(prober.Decide(root("a")), k_chown);
  EXPECT_EQ(probe_leftovers(roots()), std::vector<std::string>{});
}

TEST_F(ProbeTest, ProbeRootFailuresLeaveNothingBehind) {
  // No program to copy in at all.
  {
    ProbeSettings settings = fake_nspawn("", "exit 0");
    settings.busybox_paths = {m_dir / "none/busybox"};
    settings.true_paths = {m_dir / "none/true"};
    ScopedEnv path("PATH", (m_dir / "empty-bin").c_str());
    auto made = makeProbeRootfs(root("a"), settings);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "no /bin/true-equivalent found for probe");
    EXPECT_EQ(probe_leftovers(roots()), std::vector<std::string>{});
    EXPECT_FALSE(Prober(settings).Supported(root("a")));
  }
  // The chosen program cannot be read (a FIFO is refused without blocking).
  {
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0755), 0);
    ProbeSettings settings = fake_nspawn("", "exit 0");
    settings.busybox_paths = {m_dir / "fifo"};
    auto made = makeProbeRootfs(root("a"), settings);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "read " + (m_dir / "fifo") + ": not a regular file");
    EXPECT_EQ(probe_leftovers(roots()), std::vector<std::string>{});
  }
  EXPECT_EQ(calls(), 0);
}

TEST_F(ProbeTest, ProbeRootIsRemovedWhenDropped) {
  ProbeSettings settings;
  settings.busybox_paths = {m_program};
  std::string path;
  {
    auto made = makeProbeRootfs(root("a") + "/", settings);
    ASSERT_TRUE(made) << made.error().message();
    path = made->path();
    EXPECT_EQ(fs::path(path).parent_path(), roots());
    EXPECT_EQ(read_file(path + "/bin/true"), read_file(m_program));
    // Something the container left inside, a link out of the tree among it.
    fs::create_directories(path + "/run/deep/er");
    fs::create_symlink(m_dir / "roots/b", path + "/run/link");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(root("b")));
}

TEST(FindTrueBinary, PrefersAStaticBusyboxThenAnyBusyboxThenTrue) {
  TempDir dir;
  const std::string dynamic_busybox = dir.write("dyn/busybox", read_file("/bin/true"));
  const std::string true_path = dir.write("bin/true", "#!/bin/sh\n");
  const std::string missing = dir / "missing";
  struct Case {
    std::vector<std::string> busybox;
    std::vector<std::string> truths;
    std::string expected;
  };
  const Case cases[] = {
      {{dynamic_busybox, "/bin/busybox"}, {true_path}, "/bin/busybox"},
      {{missing, dynamic_busybox}, {true_path}, dynamic_busybox},
      {{missing}, {missing, true_path}, true_path},
  };
  for (const Case& c : cases) {
    ProbeSettings settings;
    settings.busybox_paths = c.busybox;
    settings.true_paths = c.truths;
    EXPECT_EQ(findTrueBinary(settings), c.expected);
  }
  // Nothing at the fixed places: "true" from PATH, else none.
  ProbeSettings none;
  none.busybox_paths = {missing};
  none.true_paths = {missing};
  {
    ScopedEnv path("PATH", (dir / "bin").c_str());
    ::chmod(true_path.c_str(), 0755);
    EXPECT_EQ(findTrueBinary(none), true_path);
  }
  ScopedEnv path("PATH", (dir / "dyn").c_str());
  EXPECT_EQ(findTrueBinary(none), "");
}

// The real systemd-nspawn: whatever the kernel and systemd answer, the probe ends and leaves
// nothing behind.
TEST(RealProbe, RunsTheInstalledSystemdNspawn) {
  ASSERT_EQ(::access("/usr/bin/systemd-nspawn", X_OK), 0) << "systemd-container is not installed";
  TempDir dir;
  fs::create_directories(dir.path() / "rootfs");
  Prober prober;
  const bool supported = prober.Supported(dir / "rootfs");
  ::testing::Test::RecordProperty("idmap_supported", supported ? "true" : "false");
  std::cout << "ID-mapped mounts on " << dir.path() << ": " << (supported ? "map" : "chown")
            << "\n";
  EXPECT_EQ(probe_leftovers(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(prober.probe_count(), 1);
}

}  // namespace
}  // namespace tessaline::idmap
