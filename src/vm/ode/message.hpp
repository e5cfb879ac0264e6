// The ODE wire format: a 16-byte big-endian header (version, type, flags, reserved, payload length,
// send time in microseconds) followed by exactly `Length` payload bytes, carried as one binary
// WebSocket message. Control payloads are JSON; frames are a length-prefixed JSON header and the
// frame data (frame.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::vm::ode {

enum class MessageType : uint8_t {
  MSG_HELLO = 0x01,
  MSG_HELLO_ACK = 0x02,
  MSG_PING = 0x05,
  MSG_PONG = 0x06,
  MSG_DISCONNECT = 0x07,
  MSG_ERROR = 0x08,
  MSG_FRAME = 0x20,
  MSG_KEYFRAME = 0x22,
  MSG_FRAME_REQUEST = 0x23,
  MSG_KEY_DOWN = 0x40,
  MSG_KEY_UP = 0x41,
  MSG_MOUSE_MOVE = 0x42,
  MSG_MOUSE_DOWN = 0x43,
  MSG_MOUSE_UP = 0x44,
  MSG_MOUSE_WHEEL = 0x45,
  MSG_CLIPBOARD = 0x46,
  MSG_RESIZE = 0x60,
  MSG_CURSOR_POS = 0x62,
};

inline constexpr size_t k_header_size = 16;
// The largest payload accepted.
inline constexpr uint32_t k_max_payload = 16777216;
inline constexpr uint8_t k_protocol_version = 1;

struct Header {
  uint8_t Version = k_protocol_version;
  MessageType Type{};
  uint8_t Flags = 0;
  uint8_t Reserved = 0;
  uint32_t Length = 0;
  uint64_t Timestamp = 0;

  bool operator==(const Header&) const = default;
};

// An outgoing message: its header and its payload (Length is set from the payload when encoded).
struct Message {
  Header header;
  std::string payload;
};

// A received message: the header and a view of its payload inside the bytes it was decoded from.
struct MessageView {
  Header header;
  std::string_view payload;
};

// Microseconds since the Unix epoch, now.
uint64_t NowMicros();

// The 16 header bytes, Length and Timestamp big-endian.
void EncodeHeader(const Header& header, uint8_t out[k_header_size]);
// The header of the first 16 bytes of `data`: "header too short: %d < %d" when there are fewer.
util::Result<Header> DecodeHeader(std::string_view data);

// Header (Length set to the payload's size) and payload in one buffer, as sent on the wire.
std::string EncodeMessage(const Message& message);

// A whole received message. Errors: "header too short: %d < %d", "payload too large: %d > %d"
// (Length above 16 MiB), "message truncated: %d < %d". Bytes after the payload are ignored.
util::Result<MessageView> DecodeMessage(std::string_view data);

// A message of `type` with `payload_json` as its payload, version 1, sent now.
Message NewRawMessage(MessageType type, std::string payload_json);

}  // namespace tessaline::vm::ode
