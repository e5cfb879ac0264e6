// The JSON payloads of the control messages and the frame header, with their readers and
// writers. Reading: members a record does not name are ignored, a missing member or a JSON null
// leaves the zero value, any other value of the wrong JSON type and an integer that does not fit
// its field are errors. Writing: members in the order below, "(omit)" members left out when empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "vm/ode/message.hpp"

namespace tessaline::vm::ode {

struct HelloMessage {
  std::string ClientVersion;              // client_version
  std::string VMID;                       // vm_id
  std::string Token;                      // token (omit)
  std::string Profile;                    // profile
  std::vector<std::string> Capabilities;  // capabilities (omit)
  bool operator==(const HelloMessage&) const = default;
};

struct HelloAckMessage {
  std::string ServerVersion;  // server_version
  std::string SessionID;      // session_id
  std::string Profile;        // profile
  int64_t Width = 0;
  int64_t Height = 0;
  std::vector<std::string> Capabilities;  // (omit)
  bool operator==(const HelloAckMessage&) const = default;
};

struct ErrorMessage {
  int64_t Code = 0;
  std::string Message;
  bool Fatal = false;
  bool operator==(const ErrorMessage&) const = default;
};

struct KeyEventMessage {
  std::string Key;
  std::string Code;
  bool Down = false;
  // Written as null when empty.
  std::vector<std::string> Modifiers;
  bool operator==(const KeyEventMessage&) const = default;
};

struct ClipboardMessage {
  std::string Text;      // (omit)
  std::string MimeType;  // mime_type (omit)
  std::string Data;      // the decoded bytes; base64 text on the wire (omit)
  bool operator==(const ClipboardMessage&) const = default;
};

struct ResizeMessage {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const ResizeMessage&) const = default;
};

struct CursorPosMessage {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const CursorPosMessage&) const = default;
};

struct PingMessage {
  int64_t Timestamp = 0;
  bool operator==(const PingMessage&) const = default;
};

struct PongMessage {
  int64_t Timestamp = 0;
  int64_t ReceivedAt = 0;  // received_at
  bool operator==(const PongMessage&) const = default;
};

struct DisconnectMessage {
  std::string Reason;
  bool operator==(const DisconnectMessage&) const = default;
};

struct Rect {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const Rect&) const = default;
};

// The JSON header of a frame payload.
struct FrameMessage {
  uint32_t Seq = 0;
  std::string Encoder;  // EncoderType: "jpeg", "webp", ...
  int64_t Width = 0;
  int64_t Height = 0;
  bool Keyframe = false;
  std::vector<Rect> DirtyRects;  // dirty_rects (omit)
  bool operator==(const FrameMessage&) const = default;
};

// The compact JSON text of a record.
std::string EncodeJSON(const HelloMessage& record);
std::string EncodeJSON(const HelloAckMessage& record);
std::string EncodeJSON(const ErrorMessage& record);
std::string EncodeJSON(const KeyEventMessage& record);
std::string EncodeJSON(const ClipboardMessage& record);
std::string EncodeJSON(const ResizeMessage& record);
std::string EncodeJSON(const CursorPosMessage& record);
std::string EncodeJSON(const PingMessage& record);
std::string EncodeJSON(const PongMessage& record);
std::string EncodeJSON(const DisconnectMessage& record);
std::string EncodeJSON(const FrameMessage& record);

// A JSON payload read into the wanted record: "failed to unmarshal message: %w".
template <class T>
util::Result<T> ParseMessage(std::string_view payload);

// The JSON frame header alone; the error is the reader's own, without context.
util::Result<FrameMessage> DecodeFrameHeader(std::string_view text);

// The record's JSON form as the message of `type`, version 1, sent now.
template <class T>
Message NewMessage(MessageType type, const T& payload) {
  return NewRawMessage(type, EncodeJSON(payload));
}

}  // namespace tessaline::vm::ode
