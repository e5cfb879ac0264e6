// The terminal front end of a session: typed keys go to the VM as key-down and key-up events; the
// display is not drawn. Ctrl+] disconnects, as serial and VM consoles do.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"
#include "vm/ode/client.hpp"

namespace tessaline::vm::ode {

// The escape key's byte (Ctrl+]).
inline constexpr char k_escape_byte = 0x1d;

class TerminalConsole {
 public:
  using Output = std::function<void(std::string_view text)>;

  // Reads keys from `input_fd` (put into raw mode while running when it is a terminal) and writes
  // its messages through `output`, which may be called from several threads at once.
  TerminalConsole(Client& client, int input_fd, Output output);
  ~TerminalConsole();

  // Runs the session until it ends: the user's escape key or Stop, the server closing, or a
  // receive error (returned). The terminal's settings are restored on every way out.
  util::Result<void> Run();

  // Ends the session from any thread (a signal watcher): the client is closed.
  void Stop();

 private:
  void input_loop();

  Client& m_client;
  int m_input_fd;
  Output m_output;
  std::atomic<bool> m_running{false};
  util::UniqueFd m_wake;
};

// The terminal console as the console command runs it: the introduction (how to disconnect), then
// the session on `input_fd`; SIGINT and SIGTERM print "\nDisconnecting..." and end it.
util::Result<void> RunTerminalSession(Client& client, int input_fd, TerminalConsole::Output output);

std::unique_ptr<TerminalConsole> NewTerminalConsole(Client& client, int input_fd,
                                                    TerminalConsole::Output output);

}  // namespace tessaline::vm::ode
