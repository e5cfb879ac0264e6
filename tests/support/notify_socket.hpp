// A datagram socket listening where a program is told to send its service notifications.
#pragma once

#include <string>
#include <vector>

namespace tessaline::testing {

class NotifySocket {
 public:
  // Bound to a path or, for "@name", to an abstract name; non-blocking.
  explicit NotifySocket(const std::string& address);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next datagram, or "<none>" when none is waiting.
  std::string receive() const;
  // Every datagram waiting, in the order they came.
  std::vector<std::string> messages() const;

 private:
  int m_fd = -1;
};

}  // namespace tessaline::testing
