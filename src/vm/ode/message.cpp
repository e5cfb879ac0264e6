/*
 * Implements the 16-byte ODE header and whole-message framing. Version, type, flags and reserved
 * are single bytes at offsets 0-3. Length is big-endian at offsets 4-7, and Timestamp is
 * big-endian at offsets 8-15. EncodeMessage writes a header whose Length is recomputed from the
 * payload, then the payload. DecodeMessage checks Length against k_max_payload and the bytes
 * available. It returns a view into its input, which is valid only while that input lives.
 */
#include "vm/ode/message.hpp"

#include <chrono>
#include <cstring>

namespace tessaline::vm::ode {

namespace {

uint32_t read_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t read_be64(const uint8_t* p) { return (uint64_t{read_be32(p)} << 32) | read_be32(p + 4); }

void write_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

uint64_t NowMicros() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

void EncodeHeader(const Header& header, uint8_t out[k_header_size]) {
  out[0] = header.Version;
  out[1] = static_cast<uint8_t>(header.Type);
  out[2] = header.Flags;
  out[3] = header.Reserved;
  write_be32(out + 4, header.Length);
  // Timestamp is written as two 32-bit halves, high half first, the same order read_be64 joins
  // them in.
  write_be32(out + 8, static_cast<uint32_t>(header.Timestamp >> 32));
  write_be32(out + 12, static_cast<uint32_t>(header.Timestamp));
}

util::Result<Header> DecodeHeader(std::string_view data) {
  if (data.size() < k_header_size) {
    return util::Failf("header too short: {} < {}", data.size(), k_header_size);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  Header header;
  header.Version = p[0];
  // The type byte is cast without being checked against the enum, so an unlisted type decodes
  // without error.
  header.Type = static_cast<MessageType>(p[1]);
  header.Flags = p[2];
  header.Reserved = p[3];
  header.Length = read_be32(p + 4);
  header.Timestamp = read_be64(p + 8);
  return header;
}

std::string EncodeMessage(const Message& message) {
  Header header = message.header;
  header.Length = static_cast<uint32_t>(message.payload.size());
  std::string out(k_header_size + message.payload.size(), '\0');
  EncodeHeader(header, reinterpret_cast<uint8_t*>(out.data()));
  std::memcpy(out.data() + k_header_size, message.payload.data(), message.payload.size());
  return out;
}

util::Result<MessageView> DecodeMessage(std::string_view data) {
  TRY_ASSIGN(Header header, DecodeHeader(data));
  // This is checked before the sum below, so needed is at most 16 + 16 MiB and cannot overflow
  // size_t.
  if (header.Length > k_max_payload) {
    return util::Failf("payload too large: {} > {}", header.Length, k_max_payload);
  }
  const size_t needed = k_header_size + size_t{header.Length};
  if (data.size() < needed) return util::Failf("message truncated: {} < {}", data.size(), needed);
  return MessageView{header, data.substr(k_header_size, header.Length)};
}

Message NewRawMessage(MessageType type, std::string payload_json) {
  Message message;
  message.header.Type = type;
  message.header.Timestamp = NowMicros();
  // EncodeMessage recomputes Length from the payload in any case.
  message.header.Length = static_cast<uint32_t>(payload_json.size());
  message.payload = std::move(payload_json);
  return message;
}

}  // namespace tessaline::vm::ode
