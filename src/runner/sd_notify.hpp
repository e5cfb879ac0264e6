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

// `text` made fit to be one value of a notification: systemd reads a datagram as lines of
// assignments and ends a line at a carriage return as well as at a line feed, so every control
// character (below U+0020, and DEL) becomes a space and no text can add an assignment of its own
// such as READY=1.
std::string NotifyValue(std::string_view text);

// Sends `text` as one datagram to `socket_address`; nothing when the address is empty.
void sdNotify(std::string_view socket_address, std::string_view text);

}  // namespace tessaline::runner
