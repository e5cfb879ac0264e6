#include "support/loopback_http.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tessaline::testing {

int serve_on_loopback(httplib::Server& server, std::thread& thread, std::string_view who) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(std::string(who) + ": cannot bind to 127.0.0.1");
  // The thread holds `server` by reference, so the server must outlive it; stop_serving joins it.
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

namespace {

// Returns -1 for families other than IPv4 and IPv6, such as Unix sockets, so those never match a
// port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// The descriptor of this process's socket from `local_port` to `remote_port`, or -1.
int find_connection(int local_port, int remote_port) {
  // Every open descriptor is tried; the socket-name calls fail on non-sockets and on unconnected
  // sockets, which are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    // Only ports are compared, since both ends are on loopback.
    if (port_of(local) == local_port && port_of(peer) == remote_port) return fd;
  }
  return -1;
}

}  // namespace

void reset_loopback_connection(int local_port, int remote_port) {
  int fd = find_connection(local_port, remote_port);
  if (fd < 0) return;
  // With a zero linger time the last close of a socket sends RST.
  linger no_linger{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  // dup2 closes the socket and puts /dev/null at the same number in one step.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, fd);
    ::close(null_fd);
  }
}

ClosedPort::ClosedPort() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left 0 so the kernel picks a free one; getsockname then reads which.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("closed port: cannot bind to 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string ClosedPort::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void stop_serving(httplib::Server& server, std::thread& thread) {
  server.stop();
  if (thread.joinable()) thread.join();
}

}  // namespace tessaline::testing
