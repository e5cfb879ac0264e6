/*
 * Tests RunProcess with real child processes, mostly through sh -c. It covers exit codes and
 * signals, ExitError messages, capture of both outputs with optional merging, input feeding, large
 * transfers in both directions, and time limits that end the whole process group and still return
 * when a leftover process holds an output open. It also covers the child's signal mask,
 * environment and working directory, and refusals before start. LookPath's PATH search and
 * ExecReplace are tested as well. The run and run_sh helpers turn a RunProcess error into a test
 * failure plus an empty ProcessResult, so the checks that follow fail instead of dereferencing an
 * error.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace tessaline::util {
namespace {

using namespace std::chrono_literals;
using tessaline::testing::TempDir;

// On error this records a failure and returns a default ProcessResult, so callers can still read
// its fields.
ProcessResult run(ProcessOptions options) {
  auto result = RunProcess(options);
  EXPECT_TRUE(result) << result.error().message();
  return result ? *result : ProcessResult{};
}

// This overwrites any argv the caller set in options with the shell and script.
ProcessResult run_sh(const std::string& script, ProcessOptions options = {}) {
  options.argv = {"sh", "-c", script};
  return run(std::move(options));
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  // The previous value, if any, is saved before setenv overwrites it, so the destructor can put it
  // back.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value, 1);
  }
  // This restores the saved value, or unsets the variable if it did not exist when the object was
  // made.
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  // The pointer is stored, not the text, so the name must stay valid until the destructor runs;
  // every caller here passes a string literal.
  const char* m_name;
  // This is empty when the variable was unset at construction.
  std::optional<std::string> m_old;
};

TEST(RunProcessTest, ReportsExitStatusAndSignals) {
  struct Case {
    std::string script;
    int exit_code;
    int term_signal;
    bool success;
  };
  // A shell that kills itself reports exit_code -1 and the signal number; a normal exit reports
  // term_signal 0. Only exit 0 counts as success.
  const Case cases[] = {
      {"exit 0", 0, 0, true},
      {"exit 1", 1, 0, false},
      {"exit 3", 3, 0, false},
      {"exit 255", 255, 0, false},
      {"kill -TERM $$", -1, SIGTERM, false},
      {"kill -KILL $$", -1, SIGKILL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult result = run_sh(c.script);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.term_signal, c.term_signal);
    EXPECT_EQ(result.success(), c.success);
    EXPECT_FALSE(result.timed_out);
  }
}

TEST(RunProcessTest, ExitErrorSaysWhyAChildFailed) {
  struct Case {
    std::string script;
    const char* error;  // null: no error
  };
  // A null error means ExitError must return no value.
  const Case cases[] = {
      {"exit 0", nullptr},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const Case& c : cases) {
    auto error = ExitError(run_sh(c.script));
    if (c.error == nullptr) {
      EXPECT_FALSE(error.has_value()) << c.script;
    } else {
      ASSERT_TRUE(error.has_value()) << c.script;
      EXPECT_EQ(error->message(), c.error);
    }
  }
  ProcessOptions slow;
  slow.timeout = std::chrono::milliseconds(50);
  // exec replaces the shell with sleep, so the 50 ms limit ends it directly, and ExitError reports
  // the timeout rather than the signal.
  auto timed_out = ExitError(run_sh("exec sleep 10", slow));
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_EQ(timed_out->message(), "timed out");
}

TEST(RunProcessTest, MergedOutputsKeepTheirOrder) {
  ProcessOptions options;
  options.merge_stderr = true;
  // With merge_stderr set, all five lines must appear in stdout_data in the order they were
  // written, and stderr_data stays empty. Closing standard output before the last echo shows that
  // reading continues on the error stream after the output stream ends.
  ProcessResult result = run_sh(
      "echo one; echo two >&2; echo three; echo four >&2; exec 1>&-; echo five >&2", options);
  EXPECT_EQ(result.stdout_data, "one\ntwo\nthree\nfour\nfive\n");
  EXPECT_EQ(result.stderr_data, "");
}

TEST(RunProcessTest, CapturesBothOutputsAndFeedsInput) {
  // The child's stdin gets no data, so cat ends at once and its output holds only the echo.
  ProcessResult result = run_sh("echo out; echo err >&2; cat");
  EXPECT_EQ(result.stdout_data, "out\n");
  EXPECT_EQ(result.stderr_data, "err\n");

  ProcessOptions with_input;
  with_input.argv = {"cat"};
  with_input.stdin_data = "line one\nline two";
  // Input without a trailing newline comes back byte for byte.
  EXPECT_EQ(run(with_input).stdout_data, "line one\nline two");

  // Without input data the child reads an empty /dev/null and does not wait for a terminal.
  ProcessOptions no_input;
  no_input.argv = {"cat"};
  ProcessResult empty = run(no_input);
  EXPECT_TRUE(empty.success());
  EXPECT_EQ(empty.stdout_data, "");
}

// Standard error gets 3000000 bytes and then 1000000 more while standard output gets its second
// 1000000 at the same time. That makes standard output 3000000 bytes and standard error 4000000;
// only full, continuous draining of both pipes reaches these sizes.
TEST(RunProcessTest, LargeOutputsOnBothStreamsDoNotDeadlock) {
  // The child fills standard error first and standard output second, then both at once, each
  // far beyond a pipe's buffer.
  ProcessResult result = run_sh(
      "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; "
      "(head -c 1000000 /dev/zero >&2 &); head -c 1000000 /dev/zero; wait");
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.stdout_data.size(), 3000000u);
  EXPECT_EQ(result.stderr_data.size(), 4000000u);

  // Large input while the child writes large output: both directions must keep moving.
  std::string input;
  // This is 4 MiB of a repeating a-z pattern. Comparing the whole string catches reordering and
  // loss as well as truncation.
  for (int i = 0; i < 4 * 1024 * 1024; ++i) input.push_back(static_cast<char>('a' + i % 26));
  ProcessOptions echo;
  echo.argv = {"cat"};
  echo.stdin_data = input;
  ProcessResult copied = run(echo);
  EXPECT_TRUE(copied.success());
  // On failure only the size is printed, not megabytes of text.
  EXPECT_TRUE(copied.stdout_data == input) << copied.stdout_data.size();
}

TEST(RunProcessTest, ChildThatIgnoresItsInputDoesNotKillUs) {
  ProcessOptions options;
  options.argv = {"true"};
  // The program exits without reading any of the 8 MiB, so writing the rest of the input fails.
  // The run must still succeed and leave no SIGPIPE behind.
  options.stdin_data = std::string(8 * 1024 * 1024, 'x');
  ProcessResult result = run(options);
  EXPECT_TRUE(result.success());
  // No SIGPIPE is left pending for this thread either.
  sigset_t pending;
  sigemptyset(&pending);
  // sigpending lists signals that are blocked and waiting for this thread, so a SIGPIPE raised and
  // held during the run would appear here.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(RunProcessTest, TimeLimitKillsTheProcessGroup) {
  ProcessOptions options;
  options.argv = {"sleep", "10"};
  // A 200 ms limit on a 10 s sleep must end with timed_out, SIGKILL and an elapsed time far below
  // the sleep.
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  ProcessResult result = run(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_FALSE(result.success());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

  // A grandchild in the background is killed with it; output written before the limit is kept.
  ProcessOptions group_options;
  group_options.timeout = 1000ms;
  // echo $! prints the background sleep's pid before wait blocks, so the captured output holds the
  // grandchild's pid even after the timeout.
  ProcessResult group = run_sh("sleep 10 & echo $!; wait", group_options);
  EXPECT_TRUE(group.timed_out);
  pid_t grandchild = std::atoi(group.stdout_data.c_str());
  ASSERT_GT(grandchild, 0) << group.stdout_data;
  bool gone = false;
  // This polls up to 200 times at 10 ms, about 2 s. The third field of /proc/<pid>/stat is the
  // state; an unreadable file means the process is gone, and "Z" means it has died but is not yet
  // reaped.
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "grandchild " << grandchild << " still running";
}

TEST(RunProcessTest, TimeLimitAlsoCoversOutputsHeldByLeftoverProcesses) {
  // The child exits at once but leaves a process holding its standard output open.
  ProcessOptions options;
  options.timeout = 1000ms;
  // sh exits at once with status 0, but the background sleep inherits standard output and keeps it
  // open. The limit must still end the wait, and the exit code and the output written before it
  // are kept.
  ProcessResult result = run_sh("echo started; sleep 10 &", options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_data, "started\n");
}

TEST(RunProcessTest, ChildStartsWithoutTheCallersBlockedSignals) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // SIGTERM is blocked in the caller. If the child inherited that mask, the kill would stay
  // pending and the script would exit 0, so term_signal being SIGTERM proves the mask was cleared.
  // The old mask is restored straight after the run.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  ProcessResult result = run_sh("kill -TERM $$; exit 0");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(result.term_signal, SIGTERM);
}

TEST(RunProcessTest, EnvironmentAndWorkingDirectory) {
  ProcessOptions env_options;
  env_options.argv = {"env"};
  // With env set, the child sees exactly these two entries, as env's output shows.
  env_options.env = std::vector<std::string>{"A=1", "B=two words"};
  EXPECT_EQ(run(env_options).stdout_data, "A=1\nB=two words\n");

  // Without env, the child inherits the caller's environment.
  ScopedEnv inherited("TESSALINE_PROCESS_TEST", "inherited value");
  EXPECT_EQ(run_sh("printf %s \"$TESSALINE_PROCESS_TEST\"").stdout_data, "inherited value");

  TempDir dir;
  ProcessOptions cwd;
  cwd.argv = {"pwd"};
  cwd.working_directory = dir.path().string();
  EXPECT_EQ(run(cwd).stdout_data, dir.path().string() + "\n");
}

TEST(RunProcessTest, UncapturedOutputsGoToOurOwn) {
  TempDir dir;
  std::string path = dir / "stdout";
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // stdio is flushed before fd 1 is redirected, so that earlier buffered output is not written
  // into the file.
  fflush(stdout);
  // Our standard output is saved and fd 1 is pointed at the file. Both are restored before any
  // assertion, so test output does not land in the file.
  int saved = ::dup(1);
  ::dup2(file, 1);
  ProcessOptions options;
  options.argv = {"sh", "-c", "echo to-parent; echo captured >&2"};
  // With capture_stdout false, the child writes straight to our fd 1, which is the file here,
  // while standard error is still captured.
  options.capture_stdout = false;
  auto result = RunProcess(options);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(file);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->stdout_data, "");
  EXPECT_EQ(result->stderr_data, "captured\n");
  EXPECT_EQ(tessaline::testing::read_file(path), "to-parent\n");
}

TEST(RunProcessTest, ProgramsThatCannotStartAreErrors) {
  TempDir dir;
  // The script is written and then made non-executable with mode 0644, for the permission-denied
  // case below.
  std::string not_executable = dir.write("script", "#!/bin/sh\necho hi\n");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    ProcessOptions options;
    std::string message;
  };
  // This builds options from an argv and an optional working directory; the default leaves
  // working_directory empty.
  const auto argv = [](std::vector<std::string> args, std::string cwd = "") {
    ProcessOptions o;
    o.argv = std::move(args);
    o.working_directory = std::move(cwd);
    return o;
  };
  // A bare name is searched in PATH and an empty argv is refused. A path containing a slash is run
  // directly, and its failure is reported after "fork/exec". A bad working directory is reported
  // after "chdir". Any NUL byte in argv or in the directory is refused before starting, with the
  // NUL shown as \x00.
  const Case cases[] = {
      {argv({"tessaline-no-such-program"}),
       R"(exec: "tessaline-no-such-program": executable file not found in $PATH)"},
      {argv({}), "exec: no command"},
      {argv({"/nonexistent/program"}), "fork/exec /nonexistent/program: no such file or directory"},
      {argv({not_executable}), "fork/exec " + not_executable + ": permission denied"},
      {argv({"true"}, dir / "missing"),
       "chdir " + (dir / "missing") + ": no such file or directory"},
      {argv({"true"}, not_executable), "chdir " + not_executable + ": not a directory"},
      // Text with a NUL byte would reach the child cut short: refused before anything starts.
      {argv({"echo", std::string("safe\0--rm", 9)}), R"(exec "safe\x00--rm": contains a NUL byte)"},
      {argv({std::string("/bin/true\0x", 11)}), R"(exec "/bin/true\x00x": contains a NUL byte)"},
      {argv({std::string("true\0x", 6)}), R"(exec "true\x00x": contains a NUL byte)"},
      {argv({"true"}, std::string("/\0tmp", 5)), R"(chdir "/\x00tmp": contains a NUL byte)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = RunProcess(c.options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
  }
  ProcessOptions with_env = argv({"true"});
  // A NUL inside an environment entry is refused the same way, naming the whole entry.
  with_env.env = std::vector<std::string>{"PATH=/usr/bin", std::string("LD_PRELOAD=\0x", 13)};
  auto refused = RunProcess(with_env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(environment "LD_PRELOAD=\x00x": contains a NUL byte)");
  // ExecReplace also checks argv for NUL bytes before replacing anything, so this process survives
  // the call.
  auto replaced = ExecReplace({"echo", std::string("a\0b", 3)});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message(), R"(exec "a\x00b": contains a NUL byte)");
}

TEST(LookPathTest, SearchesPathLikeGo) {
  TempDir dir;
  // "tool" is executable, "plain" is not, and "subdir" is a directory; only the first may be
  // found.
  std::string tool = dir.write("bin/tool", "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  std::string plain = dir.write("bin/plain", "data");
  ::chmod(plain.c_str(), 0644);
  std::filesystem::create_directory(dir.path() / "bin/subdir");

  // PATH starts with a missing directory, which the search must skip to reach the tool.
  ScopedEnv path("PATH", ("/nonexistent:" + (dir / "bin") + ":/usr/bin:/bin").c_str());
  auto found = LookPath("tool");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, tool);
  auto sh = LookPath("sh");
  ASSERT_TRUE(sh);
  // sh may live in /usr/bin or /bin, so only the last character of the found path is checked.
  EXPECT_EQ(sh->back(), 'h');

  const auto error_of = [](const std::string& name) {
    auto result = LookPath(name);
    return result ? "found " + *result : result.error().message();
  };
  EXPECT_EQ(error_of("plain"), R"(exec: "plain": executable file not found in $PATH)");
  EXPECT_EQ(error_of("subdir"), R"(exec: "subdir": executable file not found in $PATH)");
  // A name containing a slash is not searched. A non-executable file there gives permission
  // denied, and an executable path is returned as given.
  EXPECT_EQ(error_of(plain), "exec: " + std::string("\"") + plain + "\": permission denied");
  EXPECT_EQ(error_of(tool), "found " + tool);

  // A relative PATH entry never supplies a program.
  std::string cwd = std::filesystem::current_path().string();
  // The empty first PATH entry stands for the current directory, which is now the bin directory.
  // The tool is found there but refused because the match is relative.
  ASSERT_EQ(::chdir((dir / "bin").c_str()), 0);
  {
    ScopedEnv relative("PATH", ":/usr/bin");
    EXPECT_EQ(error_of("tool"),
              R"(exec: "tool": cannot run executable found relative to current directory)");
  }
  // The working directory is restored before anything else relies on it.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  {
    // An empty PATH finds nothing, not even sh.
    ScopedEnv empty("PATH", "");
    EXPECT_EQ(error_of("sh"), R"(exec: "sh": executable file not found in $PATH)");
  }
}

TEST(ExecReplaceTest, ReplacesTheProcessOrReportsWhyNot) {
  auto missing = ExecReplace({"tessaline-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            R"(exec: "tessaline-no-such-program": executable file not found in $PATH)");
  // With no fork, the error for a direct path starts with "exec" rather than "fork/exec".
  auto not_found = ExecReplace({"/nonexistent/program"});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "exec /nonexistent/program: no such file or directory");

  // A successful ExecReplace never returns, so it runs in a forked child, where exit 100 or 101
  // would mean it returned. The parent sees status 7 only if sh ran with CODE=7 in its
  // environment.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto replaced = ExecReplace({"sh", "-c", "exit $CODE"}, std::vector<std::string>{"CODE=7"});
    ::_exit(replaced ? 100 : 101);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace tessaline::util
