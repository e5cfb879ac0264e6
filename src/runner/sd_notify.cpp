/*
 * Sends best-effort datagrams to a notification socket. sdNotify dials the address with
 * dialUnixDgram and sends once, while NotifyValue turns control characters into spaces so a
 * caller's text stays inside one assignment line.
 */
#include "runner/sd_notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tessaline::runner {

util::Result<util::UniqueFd> dialUnixDgram(std::string_view address) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The limit leaves room for a path's terminating NUL inside sun_path.
  if (address.empty() || address.size() >= sizeof addr.sun_path) {
    return util::Failf("notify socket address of {} bytes is not usable", address.size());
  }
  const bool abstract = address.front() == '@';
  if (!abstract && address.find('\0') != std::string_view::npos) {
    return util::Failf("notify socket path contains a NUL byte");
  }
  std::memcpy(addr.sun_path, address.data(), address.size());
  // A leading @ is replaced by the NUL that marks an abstract name; for "@x", sun_path holds NUL
  // then x, and the length counts two bytes.
  if (abstract) addr.sun_path[0] = '\0';
  // An abstract name is exactly its bytes; a path ends at its terminating NUL.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return util::Fail(util::SysError("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    return util::Fail(util::SysError("connect", address, errno));
  }
  return fd;
}

std::string NotifyValue(std::string_view text) {
  std::string value(text);
  for (char& c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: "ok\nREADY=1" becomes "ok READY=1", a single line.
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return value;
}

void sdNotify(std::string_view socket_address, std::string_view text) {
  if (socket_address.empty()) return;
  auto fd = dialUnixDgram(socket_address);
  // Any dial failure, including an unusable address, ends the call silently.
  if (!fd) return;
  // A notification nobody receives changes nothing here; the service manager's time-out speaks.
  (void)::send(fd->get(), text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace tessaline::runner
