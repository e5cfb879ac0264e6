/*
 * Starts a program in its own session without waiting for it, reporting only whether exec
 * succeeded. StartDetached resolves argv[0] with LookPath, then forks. The child resets its signal
 * mask, reads stdin from /dev/null, closes descriptors 3-1023 except the report pipe, calls
 * setsid, then execve. A failed exec writes errno into a close-on-exec pipe. The parent reads that
 * pipe until it closes or an errno arrives, then leaves a detached thread to reap the child.
 */
#include "vm/ode/spawn.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "util/process.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace tessaline::vm::ode {

util::Result<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return util::Failf("no program to start");
  TRY_ASSIGN(std::string path, util::LookPath(argv[0]));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The child reports a failed exec through this pipe, which closes unread on success.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return util::Fail(util::SysError("pipe", errno));
  util::UniqueFd report_read(pipe_fds[0]);
  util::UniqueFd report_write(pipe_fds[1]);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return util::Fail(util::SysError("open", "/dev/null", errno));
  util::UniqueFd null_fd(devnull);

  const pid_t pid = ::fork();
  if (pid < 0) return util::Fail(util::SysError("fork", errno));
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    sigset_t none;
    // Blocked signals stay blocked across fork and execve, so the mask is cleared. Otherwise the
    // program would start with SIGINT and SIGTERM blocked, for example after BlockInterrupts.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(devnull, 0);
    // Whatever else is open here (sockets of the session and of the viewer) stays with us.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != pipe_fds[1]) ::close(fd);
    }
    ::setsid();
    ::execve(path.c_str(), args.data(), environ);
    const int err = errno;
    (void)!::write(pipe_fds[1], &err, sizeof err);
    ::_exit(127);
  }
  // The parent's copy of the write end must be closed, or the read below would never see
  // end-of-file after a successful exec.
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // A read of 0 bytes means exec succeeded and closed the pipe. A full int is the child's errno,
  // reported as "fork/exec <path>".
  if (n == sizeof child_errno) return util::Fail(util::SysError("fork/exec " + path, child_errno));
  return {};
}

}  // namespace tessaline::vm::ode
