/*
 * A frame payload is a 4-byte big-endian length, that many bytes of JSON header, then raw frame
 * data; ParseFrameMessage splits one and EncodeFramePayload builds one.
 */
#include "vm/ode/frame.hpp"

#include <cstdint>

namespace tessaline::vm::ode {

util::Result<FrameView> ParseFrameMessage(std::string_view payload) {
  if (payload.size() < 4) return util::Failf("payload too short for frame header length");
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  const uint32_t length =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  const std::string_view rest = payload.substr(4);
  // A length equal to the remaining size is accepted and leaves the data empty.
  if (length > rest.size()) return util::Failf("invalid header length: {}", length);
  auto header = DecodeFrameHeader(rest.substr(0, length));
  if (!header) return util::Fail(util::Wrap(header.error(), "failed to unmarshal frame header"));
  return FrameView{std::move(*header), rest.substr(length)};
}

std::string EncodeFramePayload(const FrameMessage& header, std::string_view data) {
  const std::string json = EncodeJSON(header);
  const auto n = static_cast<uint32_t>(json.size());
  std::string out;
  out.reserve(4 + json.size() + data.size());
  // Most significant byte first, matching ParseFrameMessage; each cast keeps the low 8 bits.
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += json;
  out += data;
  return out;
}

}  // namespace tessaline::vm::ode
