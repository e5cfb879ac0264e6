// The browser front end of a session: a viewer server on the loopback address that serves one
// page, the session's details (/ws) and counters (/stats), and relays the VM's frames to the page
// over a WebSocket of its own (/frames), which also carries the keys typed on the page's canvas
// back to the VM. Only requests whose Host (and, for the WebSocket, Origin) names this server by
// the loopback address or localhost with its port are answered, so that no other site can read
// the session through a name that resolves to 127.0.0.1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "vm/ode/client.hpp"

namespace tessaline::vm::ode {

struct BrowserSession {
  // The --server value (empty when the address was discovered).
  std::string server;
  std::string vm_id;
  std::string profile;
  // The program that opens the page; empty: none is started.
  std::string xdg_open = "xdg-open";
};

class BrowserConsole {
 public:
  using Output = std::function<void(std::string_view text)>;

  // Binds and listens on 127.0.0.1:<port> (0: any free port) at once, so that a port in use
  // fails before anything else happens: "failed to listen on 127.0.0.1:%d: %v".
  static util::Result<std::unique_ptr<BrowserConsole>> listen(uint16_t port);
  ~BrowserConsole();
  BrowserConsole(const BrowserConsole&) = delete;
  BrowserConsole& operator=(const BrowserConsole&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>/"
  std::string url() const;

  // Serves the viewer, opens the page with `xdg_open`, and runs the session until SIGINT or
  // SIGTERM, or until the session ends (returning a receive error as Client::Run does). The
  // server is shut down before it returns.
  util::Result<void> Run(Client& client, const BrowserSession& session, const Output& out,
                         const Output& err);

  // Starts serving without opening a page or waiting (for tests and benchmarks); Run does this.
  void serve(Client& client, const BrowserSession& session);
  // Ends serving and the session's loops; safe from any thread.
  void shutdown();

 private:
  BrowserConsole() = default;
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

// The viewer page with the VM ID and profile written in as escaped HTML text.
std::string ViewerPage(std::string_view vm_id, std::string_view profile);

// True when `host` (a Host header) is "127.0.0.1:<port>" or "localhost:<port>".
bool IsViewerHost(std::string_view host, uint16_t port);
// True when `origin` (an Origin header) is "http://127.0.0.1:<port>" or "http://localhost:<port>".
bool IsViewerOrigin(std::string_view origin, uint16_t port);

}  // namespace tessaline::vm::ode
