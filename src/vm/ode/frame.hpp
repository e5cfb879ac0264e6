// A frame payload: a 4-byte big-endian length N, N bytes of JSON frame header, then the frame
// data to the end of the payload.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "vm/ode/records.hpp"

namespace tessaline::vm::ode {

struct FrameView {
  FrameMessage header;
  // The frame data: a view into the payload it was parsed from.
  std::string_view data;
};

// Errors: "payload too short for frame header length", "invalid header length: %d" (N past the
// payload's end), "failed to unmarshal frame header: %w".
util::Result<FrameView> ParseFrameMessage(std::string_view payload);

// The payload of a frame with `header` and `data`.
std::string EncodeFramePayload(const FrameMessage& header, std::string_view data);

}  // namespace tessaline::vm::ode
