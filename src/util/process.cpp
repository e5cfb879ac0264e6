#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/c_string.hpp"
#include "util/quote.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tessaline::util {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t k_chunk = 64 * 1024;
// Without a process descriptor to wait on, how often the child's state is checked.
constexpr int k_reap_poll_ms = 10;

Error lookup_error(std::string_view name, std::string_view reason) {
  return Errorf("exec: {}: {}", Quote(name), reason);
}

// 0 when `path` is a file this process may execute, else the errno saying why not.
int check_executable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  return errno == ENOSYS ? ((st.st_mode & 0111) != 0 ? 0 : EACCES) : errno;
}

// The program to start for argv[0]: a name with a "/" is used as it is and any problem with it
// is reported when starting it. An argument or environment entry with a NUL byte is refused here,
// before anything is started: the child would see it cut short.
Result<std::string> resolve_program(const std::vector<std::string>& argv,
                                    const std::optional<std::vector<std::string>>& env) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  TRY(RefuseNul("exec", argv));
  if (env) TRY(RefuseNul("environment", *env));
  if (argv[0].find('/') != std::string::npos) return argv[0];
  return LookPath(argv[0]);
}

class CStrings {
 public:
  explicit CStrings(const std::vector<std::string>& items) {
    m_pointers.reserve(items.size() + 1);
    for (const std::string& item : items) m_pointers.push_back(const_cast<char*>(item.c_str()));
    m_pointers.push_back(nullptr);
  }
  char** get() { return m_pointers.data(); }

 private:
  std::vector<char*> m_pointers;
};

// A descriptor above the standard three, close-on-exec, so that moving it onto 0, 1 or 2 in the
// child always works.
Result<UniqueFd> above_standard(int fd) {
  UniqueFd owned(fd);
  if (fd > 2) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return Fail(SysError("fcntl", errno));
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(SysError("pipe", errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  Pipe pipe;
  TRY_ASSIGN(pipe.read, above_standard(read_end.release()));
  TRY_ASSIGN(pipe.write, above_standard(write_end.release()));
  return pipe;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available; closes `fd` at end of file or on a read error.
void read_some(UniqueFd& fd, std::string& out) {
  char buffer[k_chunk];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    fd.reset();
    return;
  }
}

// Reads until end of file or until nothing more is available right now.
void drain(UniqueFd& fd, std::string& out) {
  if (!fd) return;
  set_nonblocking(fd.get());
  while (fd) {
    size_t before = out.size();
    read_some(fd, out);
    if (fd && out.size() == before) break;
  }
  fd.reset();
}

void record_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

// Blocks SIGPIPE in the calling thread while the child's standard input is written, so that a
// child that exits without reading cannot kill this process; a SIGPIPE raised meanwhile is
// discarded when the guard ends.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &block, &m_old);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (!m_was_pending && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&only, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t m_old;
  bool m_was_pending = false;
};

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&m_actions);
    posix_spawnattr_init(&m_attr);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attr);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  posix_spawn_file_actions_t* actions() { return &m_actions; }
  posix_spawnattr_t* attr() { return &m_attr; }

 private:
  posix_spawn_file_actions_t m_actions;
  posix_spawnattr_t m_attr;
};

// The running child and the parent's ends of its pipes.
class Child {
 public:
  Child(pid_t pid, bool own_group) : m_pid(pid), m_own_group(own_group) {
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) m_pidfd.reset(static_cast<int>(fd));
  }
  ~Child() {
    // Never leave a child behind, whatever happened.
    if (!m_exited) {
      kill();
      wait(true);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() const { ::kill(m_own_group ? -m_pid : m_pid, SIGKILL); }
  // Kills the process group once the child itself is gone (to free pipes that others in the
  // group still hold).
  void kill_group() const {
    if (m_own_group) ::kill(-m_pid, SIGKILL);
  }

  // Collects the exit status when the child has ended (always, when `block`).
  bool wait(bool block) {
    if (m_exited) return true;
    int status = 0;
    for (;;) {
      pid_t got = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
      if (got < 0 && errno == EINTR) continue;
      if (got == 0) return false;
      break;
    }
    m_exited = true;
    m_status = status;
    m_pidfd.reset();
    return true;
  }

  bool exited() const { return m_exited; }
  int status() const { return m_status; }
  int pidfd() const { return m_pidfd.get(); }

 private:
  pid_t m_pid;
  bool m_own_group;
  UniqueFd m_pidfd;
  bool m_exited = false;
  int m_status = 0;
};

}  // namespace

Result<std::string> LookPath(std::string_view name_view) {
  TRY(RefuseNul("exec", name_view));
  const std::string name(name_view);
  if (name.find('/') != std::string::npos) {
    if (int err = check_executable(name); err != 0) return Fail(lookup_error(name, ErrnoText(err)));
    return name;
  }
  const char* path_env = std::getenv("PATH");
  std::vector<std::string> dirs;
  if (path_env != nullptr && *path_env != '\0') {
    std::string_view rest = path_env;
    for (;;) {
      size_t colon = rest.find(':');
      dirs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (std::string& dir : dirs) {
    if (dir.empty()) dir.assign(1, '.');  // shell rule: an empty entry is the working directory
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (check_executable(candidate) != 0) continue;
    // A program found through a relative PATH entry is refused: what runs would depend on where
    // this process happens to be.
    if (candidate[0] != '/') {
      return Fail(lookup_error(name, "cannot run executable found relative to current directory"));
    }
    return candidate;
  }
  return Fail(lookup_error(name, "executable file not found in $PATH"));
}

Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  TRY_ASSIGN(std::string program, resolve_program(options.argv, options.env));
  TRY(RefuseNul("chdir", options.working_directory));
  if (!options.working_directory.empty()) {
    struct stat st {};
    if (::stat(options.working_directory.c_str(), &st) != 0) {
      return Fail(SysError("chdir", options.working_directory, errno));
    }
    if (!S_ISDIR(st.st_mode)) return Fail(SysError("chdir", options.working_directory, ENOTDIR));
  }

  SpawnSettings spawn;
  UniqueFd child_stdin;
  UniqueFd stdin_writer;
  if (!options.stdin_data.empty()) {
    TRY_ASSIGN(Pipe pipe, make_pipe());
    child_stdin = std::move(pipe.read);
    stdin_writer = std::move(pipe.write);
  } else if (!options.inherit_stdin) {
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return Fail(SysError("open", "/dev/null", errno));
    TRY_ASSIGN(child_stdin, above_standard(null_fd));
  }
  if (child_stdin) posix_spawn_file_actions_adddup2(spawn.actions(), child_stdin.get(), 0);

  UniqueFd stdout_reader, stderr_reader, child_stdout, child_stderr;
  if (options.capture_stdout) {
    TRY_ASSIGN(Pipe pipe, make_pipe());
    stdout_reader = std::move(pipe.read);
    child_stdout = std::move(pipe.write);
    posix_spawn_file_actions_adddup2(spawn.actions(), child_stdout.get(), 1);
  }
  if (options.merge_stderr && options.capture_stdout) {
    posix_spawn_file_actions_adddup2(spawn.actions(), child_stdout.get(), 2);
  } else if (options.capture_stderr) {
    TRY_ASSIGN(Pipe pipe, make_pipe());
    stderr_reader = std::move(pipe.read);
    child_stderr = std::move(pipe.write);
    posix_spawn_file_actions_adddup2(spawn.actions(), child_stderr.get(), 2);
  }
  if (!options.working_directory.empty()) {
    posix_spawn_file_actions_addchdir_np(spawn.actions(), options.working_directory.c_str());
  }

  // The child starts with no blocked signals and the default SIGPIPE action, whatever this
  // thread has set up. With a time limit it leads its own process group, so that everything it
  // started can be killed together.
  const bool own_group = options.timeout.count() > 0;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) flags |= POSIX_SPAWN_SETPGROUP;
  sigset_t empty_mask, default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setflags(spawn.attr(), flags);
  posix_spawnattr_setsigmask(spawn.attr(), &empty_mask);
  posix_spawnattr_setsigdefault(spawn.attr(), &default_signals);
  if (own_group) posix_spawnattr_setpgroup(spawn.attr(), 0);

  CStrings argv(options.argv);
  std::optional<CStrings> envp;
  if (options.env) envp.emplace(*options.env);

  SigpipeGuard sigpipe_guard;
  pid_t pid = 0;
  const Clock::time_point deadline = Clock::now() + options.timeout;
  int spawn_error = ::posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attr(), argv.get(),
                                  envp ? envp->get() : environ);
  if (spawn_error != 0) {
    return Fail(Error(fmt::format("fork/exec {}: {}", program, ErrnoText(spawn_error)), nullptr,
                      spawn_error));
  }
  Child child(pid, own_group);
  child_stdin.reset();
  child_stdout.reset();
  child_stderr.reset();

  ProcessResult result;
  std::string_view pending_input = options.stdin_data;
  if (stdin_writer) set_nonblocking(stdin_writer.get());

  for (;;) {
    if (child.exited()) stdin_writer.reset();  // nobody is left to read it
    if (!stdout_reader && !stderr_reader && child.exited()) break;

    pollfd fds[4];
    nfds_t count = 0;
    int stdin_slot = -1, stdout_slot = -1, stderr_slot = -1, pid_slot = -1;
    if (stdin_writer) {
      stdin_slot = static_cast<int>(count);
      fds[count++] = {stdin_writer.get(), POLLOUT, 0};
    }
    if (stdout_reader) {
      stdout_slot = static_cast<int>(count);
      fds[count++] = {stdout_reader.get(), POLLIN, 0};
    }
    if (stderr_reader) {
      stderr_slot = static_cast<int>(count);
      fds[count++] = {stderr_reader.get(), POLLIN, 0};
    }
    if (!child.exited() && child.pidfd() >= 0) {
      pid_slot = static_cast<int>(count);
      fds[count++] = {child.pidfd(), POLLIN, 0};
    }

    int wait_ms = -1;
    if (!child.exited() && child.pidfd() < 0) wait_ms = k_reap_poll_ms;
    if (own_group) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = std::max<decltype(left)>(left, 0);
      if (wait_ms < 0 || left < wait_ms) wait_ms = static_cast<int>(left);
    }

    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) return Fail(SysError("poll", errno));

    if (ready > 0) {
      if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) {
        size_t size = std::min(pending_input.size(), k_chunk);
        ssize_t n = ::write(stdin_writer.get(), pending_input.data(), size);
        if (n > 0) {
          pending_input.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          // The child closed its input (EPIPE) or it broke: the rest is not wanted.
          pending_input = {};
        }
        if (pending_input.empty()) stdin_writer.reset();
      }
      if (stdout_slot >= 0 && fds[stdout_slot].revents != 0) {
        read_some(stdout_reader, result.stdout_data);
      }
      if (stderr_slot >= 0 && fds[stderr_slot].revents != 0) {
        read_some(stderr_reader, result.stderr_data);
      }
      if (pid_slot >= 0 && fds[pid_slot].revents != 0) child.wait(true);
    }
    if (!child.exited() && child.pidfd() < 0) child.wait(false);

    if (own_group && Clock::now() >= deadline) {
      // Out of time, whether the child or something it left holding its outputs is still
      // running: kill the group, keep what was written so far.
      result.timed_out = true;
      if (!child.exited()) {
        child.kill();
        child.wait(true);
      }
      child.kill_group();
      drain(stdout_reader, result.stdout_data);
      drain(stderr_reader, result.stderr_data);
      break;
    }
  }
  record_status(child.status(), result);
  return result;
}

std::optional<Error> ExitError(const ProcessResult& result) {
  if (result.timed_out) return Error("timed out");
  if (result.term_signal != 0) {
    const char* description = ::sigdescr_np(result.term_signal);
    if (description == nullptr) return Errorf("signal: signal {}", result.term_signal);
    std::string text = description;
    // "Killed" reads "killed" in an error message.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] + 32);
    return Errorf("signal: {}", text);
  }
  if (result.exit_code != 0) return Errorf("exit status {}", result.exit_code);
  return std::nullopt;
}

Result<void> ExecReplace(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& env) {
  TRY_ASSIGN(std::string program, resolve_program(argv, env));
  CStrings args(argv);
  std::optional<CStrings> envp;
  if (env) envp.emplace(*env);
  ::execve(program.c_str(), args.get(), envp ? envp->get() : environ);
  return Fail(SysError("exec", program, errno));
}

}  // namespace tessaline::util
