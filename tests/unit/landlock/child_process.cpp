/*
 * Runs a function in a forked child and passes its report text back through a close-on-exec pipe.
 * The parent reads the pipe until end of file, then reaps the child for its exit status.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessaline::landlock::testing {

ChildOutcome run_in_child(const std::function<int(std::string& report)>& body) {
  ChildOutcome outcome;
  int fds[2];
  // If pipe2 or fork fails, the outcome keeps exit_status -1 and an empty report.
  if (::pipe2(fds, O_CLOEXEC) != 0) return outcome;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    int status = body(report);
    const char* data = report.data();
    size_t left = report.size();
    while (left > 0) {
      ssize_t n = ::write(fds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The parent has already closed its own write end, so read returns 0 once the child exits. Any
    // error other than EINTR also stops the loop.
    if (n <= 0) break;
    outcome.report.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  return outcome;
}

}  // namespace tessaline::landlock::testing
