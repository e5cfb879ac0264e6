/*
 * Implements RawTerminal. enter saves the descriptor's termios and installs a raw variant of them,
 * and the saved copy, held in an optional, is what Restore and the destructor put back, once at
 * most.
 */
#include "vm/ode/terminal_mode.hpp"

#include <errno.h>
#include <unistd.h>

namespace tessaline::vm::ode {

util::Result<RawTerminal> RawTerminal::enter(int fd) {
  // Not a terminal (a pipe or a file): the object saves nothing, so Restore does nothing.
  if (::isatty(fd) != 1) return RawTerminal(fd, std::nullopt);
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return util::Fail(util::SysError("tcgetattr", errno));
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return util::Fail(util::SysError("tcsetattr", errno));
  return RawTerminal(fd, saved);
}

RawTerminal::RawTerminal(RawTerminal&& other) noexcept : m_fd(other.m_fd), m_saved(other.m_saved) {
  // The moved-from object forgets the settings, so only one destructor restores them.
  other.m_saved.reset();
}

RawTerminal::~RawTerminal() { Restore(); }

void RawTerminal::Restore() {
  if (!m_saved) return;
  ::tcsetattr(m_fd, TCSANOW, &*m_saved);
  m_saved.reset();
}

}  // namespace tessaline::vm::ode
