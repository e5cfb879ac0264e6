// Child processes without a shell: argv as given, optional environment and standard input,
// outputs captured concurrently, a time limit, and the exit status or signal reported.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::util {

struct ProcessOptions {
  // argv[0] without a "/" is looked up in the PATH of this process.
  std::vector<std::string> argv;
  // The child's whole environment; this process's environment when absent.
  std::optional<std::vector<std::string>> env;
  // Fed to the child's standard input, which is then closed. When empty the child reads
  // /dev/null, or this process's standard input when inherit_stdin is set.
  std::string stdin_data;
  // Zero: no limit. Otherwise the child runs in its own process group, which is killed with
  // SIGKILL when the limit passes.
  std::chrono::milliseconds timeout{0};
  // Uncaptured outputs go to this process's standard output and error.
  bool capture_stdout = true;
  bool capture_stderr = true;
  // Standard error goes into the standard output pipe, so that stdout_data holds both in the
  // order they were written (needs capture_stdout; capture_stderr is then ignored).
  bool merge_stderr = false;
  // Empty: this process's working directory.
  std::string working_directory;
  bool inherit_stdin = false;
};

struct ProcessResult {
  int exit_code = -1;   // -1 unless the child exited normally
  int term_signal = 0;  // the signal that ended the child, if one did
  bool timed_out = false;
  std::string stdout_data, stderr_data;

  bool success() const { return !timed_out && term_signal == 0 && exit_code == 0; }
};

// Why a finished child failed, worded as "exit status 3", "signal: killed" or "timed out";
// nothing when it succeeded.
std::optional<Error> ExitError(const ProcessResult& result);

// Runs the program to completion. Errors are only for a program that could not be started:
// `exec: "name": executable file not found in $PATH`, "fork/exec /path: permission denied",
// "chdir /dir: no such file or directory". A program that runs and fails is a result.
Result<ProcessResult> RunProcess(const ProcessOptions& options);

// Replaces this process with the program (argv[0] looked up as RunProcess does) and the given
// environment, or this process's environment when absent. Returns only on failure.
Result<void> ExecReplace(const std::vector<std::string>& argv,
                         const std::optional<std::vector<std::string>>& env = std::nullopt);

// The path of an executable: `name` itself when it holds a "/", otherwise the first match in
// the directories of PATH. Errors: `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(std::string_view name);

}  // namespace tessaline::util
