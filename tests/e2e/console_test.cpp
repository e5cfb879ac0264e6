// The console command against the stand-in display server: as a terminal program under tmux
// (keys as typed, the escape key, Ctrl+C, the terminal's settings put back on every way out) and
// with piped input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ode_standin.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Runs argv with a 30s bound and returns its standard output, or an empty string if it could not
// be run.
std::string run_text(const std::vector<std::string>& argv) {
  util::ProcessOptions options;
  options.argv = argv;
  options.timeout = 30s;
  auto result = util::RunProcess(options);
  return result ? result->stdout_data : std::string();
}

// Waits (at most a generous bound, which is no measure of speed) until `ready` holds.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 60s) {
  // Polls every 50ms and checks once more after the deadline.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

// A command in a tmux pane on a server of its own. The pane records the terminal's settings
// before and after the command and its exit status, then stays open so its screen can be read.
class TmuxPane {
 public:
  // The socket name combines the test's PID with a per-pane counter, so each pane gets its own
  // tmux server. -f /dev/null keeps any user tmux config out, and the pane is 120x40.
  TmuxPane(const TempDir& dir, const std::vector<std::string>& argv)
      : m_dir(dir),
        m_socket("tessaline-console-" + std::to_string(::getpid()) + "-" +
                 std::to_string(++s_panes)) {
    std::string command;
    // Each argument is shell-quoted, so the joined line passes through sh -c unchanged.
    for (const std::string& arg : argv) command += ShellQuote(arg) + " ";
    // The shells in between catch Ctrl+C's SIGINT (which the terminal sends to the whole process
    // group) instead of dying of it, as an interactive shell's job control would spare them.
    const std::string script =
        "trap : INT; stty -a > " + ShellQuote(dir / "before") + "; " + command + "; echo $? > " +
        ShellQuote(dir / "status.tmp") + "; stty -a > " + ShellQuote(dir / "after") + "; mv " +
        ShellQuote(dir / "status.tmp") + " " + ShellQuote(dir / "status") + "; sleep 3600";
    run_text({"tmux", "-L", m_socket, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y",
              "40", "sh", "-c", script});
    // pane_tty is the pane's terminal device, which raw() inspects with stty -F.
    m_tty = run_text({"tmux", "-L", m_socket, "display-message", "-p", "#{pane_tty}"});
    while (!m_tty.empty() && m_tty.back() == '\n') m_tty.pop_back();
  }
  // Killing the pane's own tmux server ends the sleeping shell along with everything else in the
  // pane.
  ~TmuxPane() { run_text({"tmux", "-L", m_socket, "kill-server"}); }

  // Key names such as "a", "Up", "C-]" or "C-c" are handed to tmux send-keys for target 0.
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv{"tmux", "-L", m_socket, "send-keys", "-t", "0"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_text(argv);
  }
  std::string screen() {
    // -J joins wrapped lines, and -S -100 includes up to 100 lines of history, so early messages
    // are still captured.
    return run_text({"tmux", "-L", m_socket, "capture-pane", "-p", "-J", "-S", "-100"});
  }
  // True once the program has switched the pane's terminal out of line mode.
  bool raw() {
    // stty prints "-icanon" once canonical line mode is off. With no known tty the answer is
    // always false.
    return !m_tty.empty() &&
           run_text({"stty", "-a", "-F", m_tty}).find("-icanon") != std::string::npos;
  }
  bool finished() const { return std::filesystem::exists(m_dir / "status"); }
  std::string status() const { return read_file(m_dir / "status"); }
  std::string before() const { return read_file(m_dir / "before"); }
  std::string after() const { return read_file(m_dir / "after"); }

 private:
  // A counter shared by all panes that keeps socket names unique within one test process.
  static inline int s_panes = 0;
  // Held by reference, so the TempDir must outlive the pane; each test declares dir before pane.
  const TempDir& m_dir;
  std::string m_socket;
  std::string m_tty;
};

// True only if an event exists at index and matches direction, key and code exactly, with no
// modifiers recorded (null).
bool has_key(const OdeRecord& r, size_t index, bool down, const std::string& key,
             const std::string& code) {
  return r.keys.size() > index && r.keys[index].down == down && r.keys[index].key == key &&
         r.keys[index].code == code && r.keys[index].modifiers.is_null();
}

TEST(ConsoleTerminal, KeysAsTypedAndOneDisconnectOnTheWayOut) {
  // Each way out gets a fresh server, directory and pane, so the records of the two runs never
  // mix.
  for (const char* way_out : {"C-]", "C-c"}) {
    SCOPED_TRACE(way_out);
    OdeStandIn server;
    TempDir dir;
    // The inner shell also traps INT, so Ctrl+C reaches only the console command.
    TmuxPane pane(dir, TessalineInPrivateMountsArgv({"console", "vm1", "--server", server.url()},
                                                    (dir / "stage"), {.before = "trap : INT"}));
    // Waiting for raw or finished avoids a full timeout when the command fails early; the next
    // assertion then shows that failure's screen.
    ASSERT_TRUE(eventually([&] { return pane.raw() || pane.finished(); })) << pane.screen();
    ASSERT_FALSE(pane.finished()) << pane.screen();

    pane.keys({"a"});
    // Each typed key gives a down event and an up event, so "a" brings the count to 2 and Up
    // brings it to 4.
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.keys.size() >= 2; }));
    pane.keys({"Up"});
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.keys.size() >= 4; }));
    pane.keys({way_out});
    ASSERT_TRUE(eventually([&] { return pane.finished(); })) << pane.screen();

    EXPECT_EQ(pane.status(), "0\n") << pane.screen();
    // Identical stty -a output before and after means every terminal setting was put back.
    EXPECT_EQ(pane.after(), pane.before());
    ASSERT_TRUE(server.wait_for([](const OdeRecord& r) { return r.closed == 1; }));
    const OdeRecord seen = server.record();
    EXPECT_TRUE(has_key(seen, 0, true, "a", "Keya"));
    EXPECT_TRUE(has_key(seen, 1, false, "a", "Keya"));
    EXPECT_TRUE(has_key(seen, 2, true, "ArrowUp", "ArrowUp"));
    EXPECT_TRUE(has_key(seen, 3, false, "ArrowUp", "ArrowUp"));
    // Exactly four events, so the key used to leave was not forwarded to the VM.
    EXPECT_EQ(seen.keys.size(), 4u);
    EXPECT_EQ(seen.disconnect_reasons, std::vector<std::string>{"client disconnect"});
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
    const std::string screen = pane.screen();
    EXPECT_NE(screen.find("Connecting to VM 'vm1'..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Connected! Session: session-1, Resolution: 64x48"), std::string::npos);
    EXPECT_NE(screen.find("Terminal console mode. Press Ctrl+C to disconnect."), std::string::npos);
    EXPECT_NE(screen.find("Ctrl+] also disconnects"), std::string::npos);
    EXPECT_NE(screen.find("Disconnecting..."), std::string::npos) << screen;
  }
}

TEST(ConsoleTerminal, ServerGoingAwayIsAnErrorAndTheTerminalIsRestored) {
  // Held by pointer so the server can be destroyed in the middle of the session.
  auto server = std::make_unique<OdeStandIn>();
  TempDir dir;
  TmuxPane pane(dir, TessalineInPrivateMountsArgv({"console", "vm1", "--server", server->url()},
                                                  (dir / "stage"), {.before = "trap : INT"}));
  ASSERT_TRUE(eventually([&] { return pane.raw() || pane.finished(); })) << pane.screen();
  // Destroys the server while the command is in raw mode. The command must then exit 1 and still
  // restore the terminal.
  server.reset();
  ASSERT_TRUE(eventually([&] { return pane.finished(); })) << pane.screen();
  EXPECT_EQ(pane.status(), "1\n");
  EXPECT_EQ(pane.after(), pane.before());
  const std::string screen = pane.screen();
  // The receive error appears twice: once in the bracketed session message and once as the
  // command's final error.
  EXPECT_NE(screen.find("[ODE Error: receive error: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Error: receive error: "), std::string::npos) << screen;
}

// Standard input is the string "ab", not a terminal. No --server is given, so the endpoint has to
// come from the VM's state file.
TEST(ConsoleCommand, PipedInputThenTheServerEndsTheSession) {
  OdeStandIn server(
      OdeScript{.pattern_frames = 5, .frame_interval = 100ms, .disconnect_after = true});
  // The endpoint comes from the VM's state file.
  PrivateMounts mounts;
  mounts.files.push_back(
      {"/var/lib/tess/vms/vm1/ode.json", "{\"port\": " + std::to_string(server.port()) + "}"});
  BinaryResult result = RunTessalineInPrivateMounts(
      BinaryRun{.args = {"console", "vm1", "--verbose"}, .stdin_data = "ab"}, mounts);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // rfind with position 0 is a prefix test: the verbose output must begin with exactly these
  // lines.
  EXPECT_EQ(
      result.out.rfind("Connecting to ODE server: ws://127.0.0.1:" + std::to_string(server.port()) +
                           "/ode/vm/vm1\nProfile: terminal\nConnecting to VM 'vm1'...\n"
                           "Connected! Session: session-1, Resolution: 64x48\n",
                       0),
      0u)
      << result.out;
  const OdeRecord seen = server.record();
  EXPECT_EQ(seen.target, "/ode/vm/vm1");
  // Two piped characters give four events, a down and an up for each.
  ASSERT_EQ(seen.keys.size(), 4u);
  EXPECT_TRUE(has_key(seen, 0, true, "a", "Keya"));
  EXPECT_TRUE(has_key(seen, 1, false, "a", "Keya"));
  EXPECT_TRUE(has_key(seen, 2, true, "b", "Keyb"));
  EXPECT_TRUE(has_key(seen, 3, false, "b", "Keyb"));
  EXPECT_EQ(seen.disconnect_reasons, std::vector<std::string>{"client disconnect"});
}

TEST(ConsoleCommand, RefusedBeforeConnecting) {
  OdeStandIn server;
  struct Case {
    std::vector<std::string> args;
    std::string err;  // what standard error ends with
  };
  const std::vector<Case> cases = {
      {{"console", "../etc", "--server", server.url()},
       "Error: invalid VM ID \"../etc\": contains \"/\"\n"},
      {{"console", "..", "--server", server.url()}, "Error: invalid VM ID \"..\": not a name\n"},
      {{"console", "vm\x1b]0;x\x07", "--server", server.url()},
       "Error: invalid VM ID \"vm\\x1b]0;x\\a\": contains a control character\n"},
      {{"console", "vm1", "--server", "http://127.0.0.1:1/"},
       "Error: failed to connect: invalid WebSocket config: unsupported URL scheme \"http\"\n"},
  };
  for (const Case& c : cases) {
    BinaryResult result = RunTessalineInPrivateMounts(BinaryRun{.args = c.args});
    EXPECT_EQ(result.exit_code, 1);
    // Guards the substr below against standard error that is shorter than the expected ending.
    ASSERT_GE(result.err.size(), c.err.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - c.err.size()), c.err) << result.err;
  }
  // None of the refused cases reached the server.
  EXPECT_EQ(server.record().connections, 0);

  // A token about to travel in the clear to another host is pointed out first.
  BinaryResult clear = RunTessalineInPrivateMounts(
      BinaryRun{.args = {"console", "vm1", "--server", "ws://192.0.2.1:9/ode/vm/vm1", "--token",
                         "t0k", "--timeout", "1"}});
  EXPECT_EQ(clear.exit_code, 1);
  EXPECT_NE(clear.err.find("Warning: the token is sent unencrypted over ws:// to 192.0.2.1; use "
                           "wss:// to protect it\n"),
            std::string::npos)
      << clear.err;
  // The warning names the host but never repeats the token.
  EXPECT_EQ(clear.err.find("t0k"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::testing
