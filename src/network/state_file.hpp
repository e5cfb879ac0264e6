// The network library's state file, shown as JSON.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::network {

inline constexpr const char* k_state_file = "/var/run/tess/network.json";

// The state as indented JSON with sorted keys and a line end; {"bridges":{},"containers":{}} when
// the file does not exist. Errors: "failed to read network state: <cause>", "invalid network
// state file: <cause>" (not JSON, or JSON that is not an object).
util::Result<std::string> StateJSON(const std::string& path = k_state_file);

// The text of a state file as StateJSON shows it, or "invalid network state file: <cause>".
util::Result<std::string> FormatState(std::string_view text);

}  // namespace tessaline::network
