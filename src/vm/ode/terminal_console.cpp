/*
 * Runs a keyboard-only console session. Run puts the input terminal in raw mode, starts a thread
 * running input_loop, and then blocks in the client's own Run until the session ends. input_loop
 * waits on both the input descriptor and an eventfd; each chunk it reads becomes key presses, each
 * sent as a down event then an up event, and the escape byte stops the session. Stop and the end
 * of Run both write to the eventfd to pull the input thread out of poll, and m_running is the flag
 * the two threads share. RunTerminalSession adds the greeting and an interrupt watch that calls
 * Stop.
 */
#include "vm/ode/terminal_console.hpp"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "vm/ode/interrupts.hpp"
#include "vm/ode/key_map.hpp"
#include "vm/ode/terminal_mode.hpp"

namespace tessaline::vm::ode {

TerminalConsole::TerminalConsole(Client& client, int input_fd, Output output)
    : m_client(client),
      m_input_fd(input_fd),
      m_output(std::move(output)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalConsole::~TerminalConsole() = default;

void TerminalConsole::Stop() {
  // Cleared before the wakeup, so the loop also stops at its own check even if it is not in poll.
  m_running = false;
  if (m_wake) {
    const uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
  }
  (void)m_client.Close();
}

util::Result<void> TerminalConsole::Run() {
  if (!m_wake) return util::Fail(util::SysError("eventfd", errno));
  TRY_ASSIGN(RawTerminal terminal, RawTerminal::enter(m_input_fd));
  m_running = true;
  // Frames are discarded: this front end draws nothing.
  m_client.set_on_frame([](const FrameMessage&, std::string_view) {});
  m_client.set_on_error([this](const util::Error& error) {
    m_output("\r\n[ODE Error: " + error.message() + "]\r\n");
  });
  std::thread input([this] { input_loop(); });
  // Blocks this thread until the server closes, a receive error occurs, or Stop closes the client.
  util::Result<void> result = m_client.Run();
  // However the session ended, the input loop is woken and waited for before the terminal's
  // settings are put back.
  m_running = false;
  const uint64_t one = 1;
  (void)!::write(m_wake.get(), &one, sizeof one);
  input.join();
  terminal.Restore();
  return result;
}

void TerminalConsole::input_loop() {
  char buffer[256];
  while (m_running) {
    pollfd fds[2] = {{m_input_fd, POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The eventfd is never read back, so once it is written it stays readable and any later poll
    // also returns at once.
    if (fds[1].revents != 0 || !m_running) return;
    const ssize_t n = ::read(m_input_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input, or input that cannot be read: nothing more will come, so reading stops
    // (instead of spinning on a read that fails at once); the session goes on.
    if (n <= 0) return;
    std::string_view typed(buffer, static_cast<size_t>(n));
    // Bytes before the escape byte are still sent: typing "ab" then Ctrl+] in one read sends a and
    // b, then disconnects. With no escape byte, substr(0, npos) keeps the whole chunk.
    const size_t escape = typed.find(k_escape_byte);
    for (const KeyPress& key : KeysForInput(typed.substr(0, escape))) {
      // A failed send ends only the input thread; the session itself keeps running until the
      // client ends it.
      if (!m_client.SendKey(key.key, key.code, true, key.modifiers) ||
          !m_client.SendKey(key.key, key.code, false, key.modifiers)) {
        return;
      }
    }
    if (escape != std::string_view::npos) {
      m_output("\nDisconnecting...\n");
      Stop();
      return;
    }
  }
}

util::Result<void> RunTerminalSession(Client& client, int input_fd,
                                      TerminalConsole::Output output) {
  output(
      "Terminal console mode. Press Ctrl+C to disconnect.\n"
      "Note: For graphical VMs, use --browser for better experience.\n"
      "Ctrl+] also disconnects; every other key is sent to the VM as typed.\n"
      "\n");
  TerminalConsole console(client, input_fd, output);
  TRY_ASSIGN(auto watch, InterruptWatch::Start([&](int) {
               output("\nDisconnecting...\n");
               console.Stop();
             }));
  util::Result<void> result = console.Run();
  // Dropped while console still exists, because the watch's handler captures console by reference.
  watch.reset();
  return result;
}

std::unique_ptr<TerminalConsole> NewTerminalConsole(Client& client, int input_fd,
                                                    TerminalConsole::Output output) {
  return std::make_unique<TerminalConsole>(client, input_fd, std::move(output));
}

}  // namespace tessaline::vm::ode
