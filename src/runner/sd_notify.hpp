// Messages to systemd's notification socket (NOTIFY_SOCKET): progress and readiness of the start
// handler. Sending is best effort: every failure is ignored.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::runner {

// A datagram Unix socket connected to `address`: a path, or "@name" for an abstract socket.
util::Result<util::UniqueFd> dialUnixDgram(std::string_view address);

// Sends `text` as one datagram to `socket_address`; nothing when the address is empty.
void sdNotify(std::string_view socket_address, std::string_view text);

}  // namespace tessaline::runner
