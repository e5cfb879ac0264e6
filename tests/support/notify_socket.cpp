/*
 * Binds a non-blocking Unix datagram socket where a program under test sends its notifications,
 * and reads what has already arrived without ever waiting for more.
 */
#include "support/notify_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tessaline::testing {

NotifySocket::NotifySocket(const std::string& address) {
  // Non-blocking, so recv returns at once with an error when no datagram is queued instead of
  // stalling the test.
  m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  EXPECT_LT(address.size(), sizeof addr.sun_path) << address;
  std::memcpy(addr.sun_path, address.data(), std::min(address.size(), sizeof addr.sun_path - 1));
  // For "@name" the leading "@" becomes a NUL, which makes the name abstract, and the length
  // covers only the given bytes: "@x" binds with offset plus 2, while a path gets one more byte
  // for its terminating NUL.
  const bool abstract = !address.empty() && address[0] == '@';
  if (abstract) addr.sun_path[0] = '\0';
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), length), 0) << address;
}

NotifySocket::~NotifySocket() { ::close(m_fd); }

std::string NotifySocket::receive() const {
  char buffer[4096];
  const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
  return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
}

std::vector<std::string> NotifySocket::messages() const {
  std::vector<std::string> all;
  char buffer[4096];
  // Drains until recv fails; an empty datagram still yields an empty string.
  for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) >= 0;) {
    all.emplace_back(buffer, static_cast<size_t>(n));
  }
  return all;
}

}  // namespace tessaline::testing
