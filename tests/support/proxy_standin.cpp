/*
 * Runs the proxy on an acceptor thread that polls the listening socket every 100 ms and gives each
 * accepted client its own worker thread running State::serve. serve reads one request head,
 * records it, checks credentials, then tunnels or rewrites it to a loopback upstream and relays
 * bytes until one side closes. Every socket a worker holds is listed in open_fds under `mutex`,
 * which also guards the recorded requests and the required credentials. The destructor must set
 * `stopping`, join the acceptor, shut the listed sockets down and only then join the workers, so
 * no worker is added while they are joined.
 */
#include "support/proxy_standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/strings.hpp"

namespace tessaline::testing {

namespace {

// Cap on bytes read while looking for the blank line; a head not ended within 64 KiB drops the
// connection with no reply.
constexpr size_t k_max_head = 64 * 1024;

// Loops because send may write only part of the data; MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE. Returns false on error or a zero-byte send.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Connects to 127.0.0.1:`port`, or returns -1.
int connect_loopback(int port) {
  // The socket is made first and checked together with connect, so a failed connect still closes
  // it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// The port of "127.0.0.1:<port>", or 0 for any other host.
int loopback_port(std::string_view host_and_port) {
  constexpr std::string_view k_host = "127.0.0.1:";
  if (!host_and_port.starts_with(k_host)) return 0;
  int port = 0;
  for (char c : host_and_port.substr(k_host.size())) {
    if (c < '0' || c > '9') return 0;
    port = port * 10 + (c - '0');
  }
  return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

// Lives on the heap behind m_state; the threads capture a reference to it.
struct ProxyStandIn::State {
  int listen_fd = -1;
  int port = 0;
  // Every loop checks this after each 100 ms poll, which bounds how long a thread takes to notice
  // shutdown.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> workers;
  // Client and upstream sockets still open, so the destructor can shut them down.
  std::vector<int> open_fds;
  std::vector<ProxiedRequest> seen;
  std::string required_authorization;

  void track(int fd) {
    std::lock_guard lock(mutex);
    open_fds.push_back(fd);
  }
  // The descriptor leaves the list before it is closed, so the destructor never shuts down a
  // number that may already be reused.
  void close_fd(int fd) {
    {
      std::lock_guard lock(mutex);
      std::erase(open_fds, fd);
    }
    ::close(fd);
  }

  // Copies bytes both ways until either side closes or the stand-in stops.
  void relay(int a, int b) {
    char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      // POLLHUP and POLLERR also count as readable, so recv then returns 0 or -1 and the relay
      // ends for both directions.
      int ready = ::poll(fds, 2, 100);
      if (stopping) return;
      if (ready <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (!send_all(i == 0 ? b : a, std::string_view(buffer, static_cast<size_t>(n)))) return;
      }
    }
  }

  void serve(int client) {
    std::string data;
    char buffer[4096];
    size_t head_end = std::string::npos;
    // Ends at the blank line, at the size cap, on stop, or (through the break) when the peer
    // closes or fails; poll timeouts just loop again.
    while (head_end == std::string::npos && data.size() < k_max_head && !stopping) {
      pollfd fd{client, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      head_end = data.find("\r\n\r\n");
    }
    // Without a complete head nothing is answered; the worker lambda closes the client.
    if (head_end == std::string::npos) return;

    ProxiedRequest request;
    std::string_view head(data.data(), head_end);
    size_t line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    size_t first = request_line.find(' ');
    size_t second = request_line.rfind(' ');
    if (first == std::string_view::npos || second == first) {
      send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    request.method = std::string(request_line.substr(0, first));
    request.target = std::string(request_line.substr(first + 1, second - first - 1));
    std::string forwarded_headers;
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
      size_t end = rest.find("\r\n");
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      // Recorded raw, including Connection headers that are not forwarded.
      request.header_lines.emplace_back(line);
      size_t colon = line.find(':');
      std::string_view name = line.substr(0, colon);
      // A line without a colon has the whole line as name and an empty value; only leading spaces
      // are trimmed.
      std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Names compare case-insensitively; a later Proxy-Authorization replaces an earlier one.
      if (util::EqualFoldASCII(name, "Proxy-Authorization")) {
        request.proxy_authorization = std::string(value);
      } else if (!util::EqualFoldASCII(name, "Connection") &&
                 !util::EqualFoldASCII(name, "Proxy-Connection")) {
        forwarded_headers.append(line).append("\r\n");
      }
    }
    std::string required;
    {
      std::lock_guard lock(mutex);
      // Recorded before the credential check, so rejected requests also show up in requests().
      seen.push_back(request);
      required = required_authorization;
    }
    // An empty requirement disables the check.
    if (!required.empty() && request.proxy_authorization != required) {
      send_all(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
      return;
    }

    std::string_view host_and_port;
    std::string origin_target;
    if (request.method == "CONNECT") {
      host_and_port = request.target;
    } else {
      constexpr std::string_view k_scheme = "http://";
      std::string_view address = request.target;
      if (!address.starts_with(k_scheme)) {
        send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      address.remove_prefix(k_scheme.size());
      size_t slash = address.find('/');
      host_and_port = address.substr(0, slash);
      origin_target = slash == std::string_view::npos ? "/" : std::string(address.substr(slash));
    }
    int port = loopback_port(host_and_port);
    // Both a non-loopback target and a refused connection get 502.
    int upstream = port == 0 ? -1 : connect_loopback(port);
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    track(upstream);
    // Bytes that arrived after the head (a body or early tunnel data) go upstream before relaying
    // starts.
    std::string already = data.substr(head_end + 4);
    bool ok = true;
    if (request.method == "CONNECT") {
      ok = send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      // "Connection: close" makes the upstream close after its answer, which ends the relay.
      ok = send_all(upstream, request.method + " " + origin_target + " HTTP/1.1\r\n" +
                                  forwarded_headers + "Connection: close\r\n\r\n");
    }
    if (ok && !already.empty()) ok = send_all(upstream, already);
    if (ok) relay(client, upstream);
    // Only the upstream is closed here; the client is closed by the worker lambda after serve
    // returns.
    close_fd(upstream);
  }
};

ProxyStandIn::ProxyStandIn() : m_state(std::make_unique<State>()) {
  State& state = *m_state;
  // Binding with port 0 lets the kernel choose a free port; getsockname reads it back into
  // `address`.
  state.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state.listen_fd < 0 ||
      ::bind(state.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state.listen_fd, 16) != 0 ||
      ::getsockname(state.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("proxy stand-in: cannot listen on 127.0.0.1");
  }
  state.port = ntohs(address.sin_port);
  state.acceptor = std::thread([&state] {
    while (!state.stopping) {
      pollfd fd{state.listen_fd, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      int client = ::accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Tracked before the worker exists so the destructor can reach it from the start.
      state.track(client);
      // Workers are appended under the mutex; the destructor joins the acceptor first, so this
      // list is final before it is walked.
      std::lock_guard lock(state.mutex);
      state.workers.emplace_back([&state, client] {
        state.serve(client);
        state.close_fd(client);
      });
    }
  });
}

ProxyStandIn::~ProxyStandIn() {
  State& state = *m_state;
  state.stopping = true;
  state.acceptor.join();
  {
    std::lock_guard lock(state.mutex);
    // shutdown makes pending poll and recv calls in workers return at once instead of waiting for
    // peers.
    for (int fd : state.open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Workers end within one poll interval; none is added any more.
  for (auto& worker : state.workers) worker.join();
  ::close(state.listen_fd);
}

std::string ProxyStandIn::url() const {
  return "http://127.0.0.1:" + std::to_string(m_state->port);
}

int ProxyStandIn::port() const { return m_state->port; }

// Affects requests whose head is parsed after this call; serve copies the value under the lock.
void ProxyStandIn::require_authorization(std::string value) {
  std::lock_guard lock(m_state->mutex);
  m_state->required_authorization = std::move(value);
}

// Returns a copy taken under the lock, safe to read while workers keep appending.
std::vector<ProxiedRequest> ProxyStandIn::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->seen;
}

}  // namespace tessaline::testing
