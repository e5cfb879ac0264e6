// The client side of an ODE session over WebSocket (ws:// or wss://).
//
// One I/O thread, started by Connect and stopped when the client is destroyed, owns the socket:
// the handshake, the receive loop, the keep-alive pings, every send and the close run on it, and
// the other threads (the caller, the console's input and signal handlers) hand their work to it
// and wait for the outcome. Sends are written one whole message after another, so a ping and a
// key event never interleave. Every deadline is a timer on that thread which, when it fires,
// closes the socket under the pending operation.
//
// Lifecycle: not connected -> (Connect) running -> (Close, the server's disconnect or fatal
// error, or a receive failure) closed. A closed client is not connected again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/logger.hpp"
#include "util/error.hpp"
#include "vm/ode/records.hpp"

namespace tessaline::vm::ode {

struct ClientConfig {
  std::string ServerURL;  // server_url
  std::string VMID;       // vm_id
  std::string Token;      // token (omit)
  std::string Profile;    // profile
  std::chrono::milliseconds ConnectTimeout{10000};
  std::chrono::milliseconds PingInterval{30000};
  // The receive and send deadlines.
  std::chrono::milliseconds ReadTimeout{60000};
  std::chrono::milliseconds WriteTimeout{5000};
  // Trusted CA certificates (PEM) for wss://; empty: the system's store.
  std::string CAFile;
  // Where errors go when no error callback is set ("ODE client error: %v"); none: dropped.
  const logging::Logger* Log = nullptr;
};

// Profile "terminal", connect timeout 10 s, ping interval 30 s.
ClientConfig DefaultClientConfig();

struct ClientStats {
  int64_t FramesReceived = 0;
  // Frame data bytes only.
  int64_t BytesReceived = 0;
  int64_t InputEventsSent = 0;
  // Never measured; stays 0.
  std::chrono::nanoseconds Latency{0};
  bool Connected = false;
  std::chrono::system_clock::time_point ConnectedAt{};
};

// The warning to show when `token` would travel unencrypted (ws://) to a host that is not a
// loopback address; nothing otherwise.
std::optional<std::string> InsecureTokenWarning(std::string_view server_url,
                                                std::string_view token);

class Client {
 public:
  using FrameCallback = std::function<void(const FrameMessage& frame, std::string_view data)>;
  using ResizeCallback = std::function<void(int64_t width, int64_t height)>;
  using CursorCallback = std::function<void(int64_t x, int64_t y)>;
  using ClipboardCallback = std::function<void(const std::string& text)>;
  using ErrorCallback = std::function<void(const util::Error& error)>;

  explicit Client(ClientConfig config = DefaultClientConfig());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Dials the server (bounded by ConnectTimeout, which cancels the dial itself), sends the hello
  // and waits up to ConnectTimeout for the answer. Errors: "server URL is required", "invalid
  // WebSocket config: %w", "connection timeout", "connection failed: %w", "failed to send hello:
  // %w", "failed to receive hello ack: %w", "invalid hello ack: %w", "server error: %s (code
  // %d)", "invalid hello ack payload: %w", "unexpected message type: %d". On failure no
  // connection is left open.
  util::Result<void> Connect();

  // Runs the receive loop and the keep-alive loop until the session ends. Returns no error when it
  // was closed (by Close or the server), and "receive error: %w" when the connection failed.
  // "client not connected" unless connected. The callbacks run on the I/O thread; set them before.
  util::Result<void> Run();

  // Sends a disconnect, then closes the connection; the result is that of the close. Does
  // nothing, successfully, when not running, so a second close is harmless. Safe from any thread
  // and from the callbacks.
  util::Result<void> Close();

  // Sends a key-down (down) or key-up event. "client not connected" unless running.
  util::Result<void> SendKey(std::string key, std::string code, bool down,
                             std::vector<std::string> modifiers);

  ClientStats Stats() const;
  std::string SessionID() const;
  std::pair<int64_t, int64_t> Resolution() const;
  bool IsConnected() const;

  void set_on_frame(FrameCallback callback);
  void set_on_resize(ResizeCallback callback);
  void set_on_cursor(CursorCallback callback);
  void set_on_clipboard(ClipboardCallback callback);
  void set_on_error(ErrorCallback callback);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// A client with `config`, or with DefaultClientConfig() when none is given.
std::unique_ptr<Client> NewClient(std::optional<ClientConfig> config = std::nullopt);

}  // namespace tessaline::vm::ode
