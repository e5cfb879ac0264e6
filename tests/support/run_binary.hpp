// Runs the built program the way a user does (arguments, environment, standard input) and
// captures both outputs and the exit status; optionally inside a private mount namespace where the
// program's default host directories are fresh tmpfs mounts, so its real default paths can be
// used without touching the host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessaline::testing {

struct BinaryRun {
  std::vector<std::string> args{};
  // "NAME=value" entries added to (or replacing) this process's environment.
  std::vector<std::string> env{};
  // Names removed from the environment.
  std::vector<std::string> unset_env{};
  std::string stdin_data{};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::string working_directory{};
};

struct BinaryResult {
  int exit_code = -1;   // -1 unless the program exited normally
  int term_signal = 0;  // the signal that ended it, if one did
  bool timed_out = false;
  std::string out{};
  std::string err{};
  // Inside a private mount namespace: the standard output and error of PrivateMounts::after.
  std::string inspect{};
};

// Runs `binary` with `run.args`. A program that cannot be started fails the current test.
BinaryResult RunBinary(const std::string& binary, const BinaryRun& run);

// The directories that get an empty tmpfs in the private mount namespace.
const std::vector<std::string>& PrivateMountDirectories();

struct PrivateMounts {
  struct File {
    std::string path{};  // absolute, normally under one of PrivateMountDirectories()
    std::string content{};
    mode_t mode = 0644;
  };
  // Put in place (parents created) after the mounts, before the program runs.
  std::vector<File> files{};
  // Shell commands run inside the namespace after the files are in place, before the program.
  std::string before{};
  // Shell commands run inside the namespace after the program; their output is `inspect`.
  std::string after{};
};

// Runs `binary` inside `unshare --mount --propagation private` with a fresh tmpfs over every
// directory of PrivateMountDirectories(). A directory that does not exist on the host is made
// inside a namespace-only overlay of its top-level directory, so the host gains nothing. A
// namespace that cannot be set up fails the current test (the result then has exit code 125).
BinaryResult RunBinaryInPrivateMounts(const std::string& binary, const BinaryRun& run,
                                      const PrivateMounts& mounts);

// The command line that runs `binary` with `args` inside a private mount namespace as
// RunBinaryInPrivateMounts does, for starting it under another program (such as tmux). The files
// are staged below `stage`, which must outlive the run.
std::vector<std::string> PrivateMountsArgv(const std::string& binary,
                                           const std::vector<std::string>& args,
                                           const std::string& stage, const PrivateMounts& mounts);

// Single-quoted for sh.
std::string ShellQuote(const std::string& text);

}  // namespace tessaline::testing

#ifdef TESSALINE_BINARY
namespace tessaline::testing {
// The program this test binary was built with.
inline BinaryResult RunTessaline(const BinaryRun& run) { return RunBinary(TESSALINE_BINARY, run); }
inline std::vector<std::string> TessalineInPrivateMountsArgv(const std::vector<std::string>& args,
                                                             const std::string& stage,
                                                             const PrivateMounts& mounts = {}) {
  return PrivateMountsArgv(TESSALINE_BINARY, args, stage, mounts);
}
inline BinaryResult RunTessalineInPrivateMounts(const BinaryRun& run,
                                                const PrivateMounts& mounts = {}) {
  return RunBinaryInPrivateMounts(TESSALINE_BINARY, run, mounts);
}
}  // namespace tessaline::testing
#endif
