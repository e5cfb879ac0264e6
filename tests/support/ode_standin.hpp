// A stand-in for a VM's ODE display server on loopback (Boost.Beast), scripted per test. It
// speaks the protocol from its own reading of the wire format (it shares no code with the
// client), checks every message it is given and records what it received: the handshake, the
// hello, key events, pongs, disconnects and anything that broke the protocol.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

// One ODE message as the wire carries it: the 16-byte header (version 1, `type`, the payload's
// length, a time stamp) and the payload. `length` overrides the header's length field.
std::string OdeWireMessage(uint8_t type, const std::string& payload,
                           std::optional<uint32_t> length = std::nullopt);
// A frame payload: 4-byte length, the JSON frame header, the data.
std::string OdeFramePayload(const nlohmann::json& header, const std::string& data);

struct OdeScript {
  enum class Hello { Ack, Error403, Silence };
  Hello hello = Hello::Ack;
  std::string session_id = "session-1";
  int64_t width = 64;
  int64_t height = 48;
  // Sent right after the acknowledgement, in order: whole WebSocket messages.
  std::vector<std::string> after_ack;
  // Then this many pings; each pong must echo its ping's timestamp.
  int pings = 0;
  // Then JPEG test-pattern frames of width x height, one every `frame_interval`; -1: until the
  // connection ends.
  int pattern_frames = 0;
  std::chrono::milliseconds frame_interval{100};
  // Then `stream_frames` frames of `stream_frame_bytes` data bytes each, back to back.
  int stream_frames = 0;
  size_t stream_frame_bytes = 0;
  // Streamed frames: a pause before each, and the first 8 data bytes set to the steady clock's
  // nanoseconds (native byte order) just before it is written, for measuring latency.
  std::chrono::microseconds stream_interval{0};
  bool stamp_stream = false;
  // Then a disconnect message.
  bool disconnect_after = false;
};

struct OdeKeyEvent {
  bool down = false;
  std::string key;
  std::string code;
  nlohmann::json modifiers;
};

struct OdeRecord {
  int connections = 0;
  // Connections that have ended (closed by either side or broken).
  int closed = 0;
  std::string origin;
  std::string target;
  std::optional<nlohmann::json> hello;
  std::vector<OdeKeyEvent> keys;
  std::vector<std::string> disconnect_reasons;
  int pongs = 0;
  int pings_received = 0;
  // Messages the stand-in finished sending (frames included).
  int64_t sent = 0;
  // Every message that was not as the protocol says, described.
  std::vector<std::string> problems;
};

class OdeStandIn {
 public:
  struct Tls {
    std::string certificate_pem;
    std::string key_pem;
  };
  explicit OdeStandIn(OdeScript script = {}, std::optional<Tls> tls = std::nullopt);
  ~OdeStandIn();
  OdeStandIn(const OdeStandIn&) = delete;
  OdeStandIn& operator=(const OdeStandIn&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:<port>/ode/vm/<vm>" (wss:// with TLS).
  std::string url(const std::string& vm = "vm1") const;

  OdeRecord record() const;
  // Waits until `ready` holds for the record (checked at every change), at most `limit`.
  bool wait_for(const std::function<bool(const OdeRecord&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // The frame sent by pattern_frames: its data (the JPEG) and its encoded message.
  static std::string PatternFrameMessage(uint32_t seq, int64_t width, int64_t height);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tessaline::testing
