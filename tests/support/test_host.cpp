#include "support/test_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/run_binary.hpp"
#include "util/fs.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tessaline::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* k_inner_path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string test_host_script() { return TESSALINE_TEST_HOST_SCRIPT; }

util::Error missing(const std::string& what) {
  return util::Errorf("cannot boot the test host: {}", what);
}

util::Result<void> need_program(const std::string& name, const std::string& package) {
  if (!util::LookPath(name))
    return util::Fail(missing(name + " is not installed (" + package + ")"));
  return {};
}

std::string tail_of(const std::string& text, size_t lines) {
  size_t at = text.size();
  while (lines-- > 0 && at > 0) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at == text.size() ? at : at + 1);
}

pid_t read_pid(const std::string& path) {
  std::ifstream in(path);
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

}  // namespace

util::Result<std::unique_ptr<TestHost>> TestHost::Boot(const TestHostOptions& options) {
  if (::geteuid() != 0) return util::Fail(missing("root is needed"));
  TRY(need_program("systemd-nspawn", "package systemd-container"));
  TRY(need_program("nsenter", "package util-linux"));
  TRY(need_program("unshare", "package util-linux"));
  // debootstrap is needed only to build the cached root; the script says so when it is missing.

  util::ProcessOptions build;
  build.argv = {"/bin/bash", test_host_script(), "build"};
  build.timeout = options.build_timeout;
  auto built = util::RunProcess(build);
  if (!built) return util::Fail(util::Wrap(built.error(), "cannot build the test host"));
  if (!built->success()) {
    return util::Fail(util::Errorf("cannot build the test host ({}): {}",
                                   util::ExitError(*built)->message(), built->stderr_data));
  }
  std::unique_ptr<TestHost> host(new TestHost());
  const std::string dir = host->m_dir.path().string();

  // The script's launcher boots the host on a private overlay in a mount namespace of its own,
  // writes the pids, then waits on its standard input: when this process closes the pipe or dies,
  // the host is shut down, and killed if it does not stop in time.
  std::vector<std::string> argv{"/bin/bash", test_host_script(), "launch", dir};
  for (const std::string& path : options.bind_ro) argv.push_back("--bind-ro=" + path);
  for (const std::string& path : options.bind) argv.push_back("--bind=" + path);
  if (options.private_network) argv.push_back("--private-network");

  // The pipe the launcher waits on; our end is closed on exec so that only this process
  // holds it.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return util::Fail(util::SysError("pipe", errno));
  util::UniqueFd pipe_read(fds[0]);
  host->m_keepalive.reset(fds[1]);
  util::UniqueFd log(
      ::open((dir + "/boot.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log) return util::Fail(util::SysError("open", dir + "/boot.log", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, log.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, log.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a signal to this test's process group does not cut the shutdown short.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t launcher = -1;
  const int spawned =
      ::posix_spawn(&launcher, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return util::Fail(util::SysError("posix_spawn", argv[0], spawned));
  host->m_launcher = launcher;

  const auto deadline = Clock::now() + options.boot_timeout;
  auto failed = [&](const std::string& what) {
    const std::string log_text = host->boot_log();
    host->Stop();
    return util::Fail(util::Errorf("cannot boot the test host: {}; end of its log:\n{}", what,
                                   tail_of(log_text, 30)));
  };
  while (host->m_leader <= 0) {
    int status = 0;
    if (::waitpid(launcher, &status, WNOHANG) == launcher) {
      host->m_launcher = -1;
      return failed("the launcher ended");
    }
    if (Clock::now() > deadline) return failed("no host process after the boot time limit");
    host->m_leader = read_pid(dir + "/leader.pid");
    if (host->m_leader <= 0) std::this_thread::sleep_for(50ms);
  }
  // systemctl cannot connect until the host's systemd has set up its socket (it then says nothing
  // or "offline"): ask again until it answers, then wait for the boot to finish.
  std::string state, complaint;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return failed("systemd did not answer: " + complaint);
    if (::kill(host->m_leader, 0) != 0) return failed("the host's init ended");
    auto up = host->Run({"systemctl", "is-system-running", "--wait"}, left);
    if (!up) return failed(up.error().message());
    state = up->stdout_data;
    while (!state.empty() && state.back() == '\n') state.pop_back();
    complaint = up->stderr_data;
    // "offline": no systemd to talk to yet.
    if ((!state.empty() && state != "offline") || up->timed_out) break;
    std::this_thread::sleep_for(100ms);
  }
  if (state != "running" && state != "degraded") {
    return failed("systemd reports " + (state.empty() ? std::string("nothing") : state) + " " +
                  complaint);
  }
  return host;
}

TestHost::~TestHost() { Stop(); }

std::string TestHost::root() const { return "/proc/" + std::to_string(m_leader) + "/root"; }

std::vector<std::string> TestHost::enter() const {
  return {"nsenter", "-t", std::to_string(m_leader), "-a"};
}

util::Result<util::ProcessResult> TestHost::Run(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds timeout) {
  util::ProcessOptions options;
  options.argv = enter();
  for (const char* arg : {"env", "-i", "LANG=C.UTF-8", "SYSTEMD_COLORS=0", "SYSTEMD_PAGER=cat"}) {
    options.argv.push_back(arg);
  }
  options.argv.push_back(std::string("PATH=") + k_inner_path);
  options.argv.insert(options.argv.end(), argv.begin(), argv.end());
  options.timeout = timeout;
  return util::RunProcess(options);
}

util::Result<util::ProcessResult> TestHost::Shell(const std::string& script,
                                                  std::chrono::milliseconds timeout) {
  return Run({"/bin/sh", "-c", script}, timeout);
}

util::Result<void> TestHost::WriteFile(const std::string& path, const std::string& content,
                                       mode_t mode) {
  const std::string outside = root() + path;
  TRY(util::MakeDirs(fs::path(outside).parent_path().string(), 0755));
  return util::WriteFileExact(outside, content, mode);
}

void TestHost::Stop() {
  if (m_launcher <= 0) return;
  // The launcher shuts the host down when its pipe closes, and kills it after a while.
  m_keepalive.reset();
  const auto deadline = Clock::now() + 60s;
  int status = 0;
  while (::waitpid(m_launcher, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      if (m_leader > 0) ::kill(m_leader, SIGKILL);
      ::kill(-m_launcher, SIGKILL);
      ::waitpid(m_launcher, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  m_launcher = -1;
  m_leader = -1;
}

std::string TestHost::boot_log() const { return read_file(m_dir / "boot.log"); }

}  // namespace tessaline::testing
