// The terminal of the console's input, switched so that keys arrive as they are typed, and put
// back as it was when the console ends.
#pragma once

#include <termios.h>

#include <optional>

#include "util/error.hpp"

namespace tessaline::vm::ode {

class RawTerminal {
 public:
  // Switches `fd` to raw input when it is a terminal (no line editing, no echo, no flow control,
  // bytes as typed) and does nothing otherwise. Ctrl+C still raises SIGINT, so the console's
  // interrupt handling keeps working; the suspend and quit keys are switched off, since a stopped
  // program would leave the terminal raw. Output keeps its line-feed translation.
  static util::Result<RawTerminal> enter(int fd);

  RawTerminal(RawTerminal&& other) noexcept;
  RawTerminal& operator=(RawTerminal&&) = delete;
  RawTerminal(const RawTerminal&) = delete;
  ~RawTerminal();

  // Puts the saved settings back (also done by the destructor).
  void Restore();
  bool active() const { return m_saved.has_value(); }

 private:
  RawTerminal(int fd, std::optional<termios> saved) : m_fd(fd), m_saved(saved) {}
  int m_fd;
  std::optional<termios> m_saved;
};

}  // namespace tessaline::vm::ode
