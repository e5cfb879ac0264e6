/*
 * Defines `console <vm-id>`, which connects an ODE client to a virtual machine's display console
 * and then either serves it to a browser viewer on a local port or runs it in the terminal.
 * run_console works in a fixed order: validate the arguments, block interrupts, find the server
 * URL when none is given, reserve the browser port, connect, and hand the client to the chosen
 * session loop. SharedOutput serialises messages from several threads onto the invocation's output
 * stream.
 */
#include "cli/cmd_console.hpp"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>

#include "cli/process_state.hpp"
#include "util/quote.hpp"
#include "vm/ode/browser_console.hpp"
#include "vm/ode/client.hpp"
#include "vm/ode/endpoint.hpp"
#include "vm/ode/interrupts.hpp"
#include "vm/ode/terminal_console.hpp"

namespace tessaline::cli {

namespace {

namespace ode = vm::ode;

// The defaults are the terminal profile, port 8766 and a 30-second connect timeout. An empty
// `server` means the endpoint is discovered.
struct ConsoleOptions {
  std::string profile = "terminal";
  std::string server;
  std::string token;
  bool browser = false;
  int local_port = 8766;
  int timeout = 30;
  bool verbose = false;
};

// Messages of several threads (the session's, the signal watcher's) to one stream.
class SharedOutput {
 public:
  explicit SharedOutput(std::ostream& out) : m_out(out) {}
  // The lock is held across the write and the flush, so each message reaches the stream whole
  // rather than interleaved with another thread's text.
  void write(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_out << text << std::flush;
  }

 private:
  std::mutex m_mutex;
  std::ostream& m_out;
};

util::Result<void> run_console(const Invocation& invocation, const ConsoleOptions& options) {
  const std::string& vm_id = invocation.args.at(0);
  TRY(ode::ValidateVMID(vm_id));
  if (options.timeout < 1)
    return util::Failf("invalid --timeout {}: at least 1 second", options.timeout);
  // The range check keeps the uint16_t cast below from wrapping; for example, 65536 would
  // otherwise become port 0.
  if (options.local_port < 0 || options.local_port > 65535) {
    return util::Failf("invalid --local-port {}", options.local_port);
  }
  // Signals are taken by a watcher thread; every thread started from here on has them blocked.
  TRY(ode::BlockInterrupts());

  std::string url = options.server;
  // Without --server, the URL is discovered from a state directory chosen among the defaults. An
  // unset HOME is passed as nullopt rather than as an empty string.
  if (url.empty()) {
    const char* home = std::getenv("HOME");
    url = ode::DiscoverODEEndpoint(
        vm_id, ode::ChooseStateDirectory(ode::DefaultStateDirectories(
                   home != nullptr ? std::optional<std::string>(home) : std::nullopt)));
  }
  SharedOutput out(invocation.out);
  if (options.verbose) {
    out.write("Connecting to ODE server: " + util::EscapeControls(url) + "\n");
    out.write("Profile: " + util::EscapeControls(options.profile) + "\n");
  }
  // The warning only goes to standard error; the connection still proceeds.
  if (auto warning = ode::InsecureTokenWarning(url, options.token)) {
    invocation.err << *warning << "\n";
  }

  // The viewer's port is taken before anything else: a port in use fails the command instead of
  // sending the browser to whatever listens there.
  std::unique_ptr<ode::BrowserConsole> browser;
  if (options.browser) {
    TRY_ASSIGN(browser, ode::BrowserConsole::listen(static_cast<uint16_t>(options.local_port)));
  }

  ode::ClientConfig config = ode::DefaultClientConfig();
  config.ServerURL = url;
  config.VMID = vm_id;
  config.Token = options.token;
  config.Profile = options.profile;
  config.ConnectTimeout = std::chrono::seconds(options.timeout);
  // The ping interval is fixed at 30 seconds and does not depend on --timeout.
  config.PingInterval = std::chrono::seconds(30);
  // Requires invocation.state to be non-null; it is dereferenced without a check.
  config.Log = &invocation.state->logger;
  auto client = ode::NewClient(config);

  out.write("Connecting to VM '" + vm_id + "'...\n");
  TRY_WRAP(client->Connect(), "failed to connect");
  const auto [width, height] = client->Resolution();
  out.write("Connected! Session: " + util::EscapeControls(client->SessionID()) +
            ", Resolution: " + std::to_string(width) + "x" + std::to_string(height) + "\n");

  if (browser) {
    // The session receives options.server exactly as given, which is empty when the URL was
    // discovered above.
    ode::BrowserSession session{.server = options.server,
                                .vm_id = vm_id,
                                .profile = options.profile,
                                .xdg_open = "xdg-open"};
    // The viewer's normal output goes through SharedOutput. Its error text goes straight to the
    // invocation's error stream and is flushed each time.
    return browser->Run(
        *client, session, [&out](std::string_view text) { out.write(text); },
        [&invocation](std::string_view text) { invocation.err << text << std::flush; });
  }

  util::Result<void> result =
      ode::RunTerminalSession(*client, 0, [&out](std::string_view text) { out.write(text); });
  (void)client->Close();
  return result;
}

}  // namespace

Command ConsoleCommand() {
  // The flags lambda fills this during parsing, and the handler reads it afterwards.
  auto options = std::make_shared<ConsoleOptions>();
  Command command{.use = "console <vm-id>",
                  .short_help = "Connect to a VM's ODE display console",
                  .long_help =
                      "Connect to a VM's ODE display console\n\n"
                      "Profiles and their nominal targets: terminal (500 Kbps, 30 ms), office "
                      "(2 Mbps, 54 ms), creative (8 Mbps, 40 ms), video (25 Mbps, 20 ms), gaming "
                      "(30 Mbps, 16 ms).",
                  .args = ArgRule::exactly(1)};
  command.flags = [options](CLI::App& app) {
    app.add_option("-p,--profile", options->profile,
                   "ODE quality profile: terminal, office, creative, video, gaming")
        ->capture_default_str();
    app.add_option("-s,--server", options->server,
                   "ODE server URL (ws://host:port/ode/vm/{vm-id})");
    app.add_option("-t,--token", options->token, "Authentication token");
    app.add_flag("-b,--browser", options->browser, "Open graphical console in browser");
    app.add_option("--local-port", options->local_port, "Local port for browser console viewer")
        ->capture_default_str();
    app.add_option("--timeout", options->timeout, "Connection timeout in seconds")
        ->capture_default_str();
    app.add_flag("-v,--verbose", options->verbose, "Enable verbose output");
  };
  command.handler = [options](const Invocation& invocation) {
    return run_console(invocation, *options);
  };
  return command;
}

}  // namespace tessaline::cli
