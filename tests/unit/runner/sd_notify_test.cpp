#include "runner/sd_notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/temp_dir.hpp"

namespace tessaline::runner {
namespace {

// A datagram socket bound to a path or, for "@name", to an abstract name.
class Listener {
 public:
  explicit Listener(const std::string& address) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address.data(), address.size());
    const bool abstract = address[0] == '@';
    if (abstract) addr.sun_path[0] = '\0';
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                    address.size() + (abstract ? 0 : 1));
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), length), 0) << address;
  }
  ~Listener() { ::close(m_fd); }
  // The next datagram, or "<none>".
  std::string receive() const {
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int m_fd = -1;
};

TEST(SdNotify, PathAndAbstractSocketsGetOneDatagramEach) {
  testing::TempDir dir;
  const std::string path = dir / "notify";
  const std::string abstract = "@tessaline-test-" + std::to_string(::getpid());
  for (const std::string& address : {path, abstract}) {
    Listener listener(address);
    sdNotify(address, "STATUS=one");
    sdNotify(address, "READY=1");
    EXPECT_EQ(listener.receive(), "STATUS=one") << address;
    EXPECT_EQ(listener.receive(), "READY=1") << address;
    EXPECT_EQ(listener.receive(), "<none>") << address;
  }
}

TEST(SdNotify, FailuresAreIgnored) {
  testing::TempDir dir;
  sdNotify("", "READY=1");
  sdNotify(dir / "nobody-listens", "READY=1");
  sdNotify("@" + std::string(200, 'x'), "READY=1");
  EXPECT_FALSE(dialUnixDgram(dir / "nobody-listens"));
  EXPECT_FALSE(dialUnixDgram(std::string(200, 'x')));
}

}  // namespace
}  // namespace tessaline::runner
