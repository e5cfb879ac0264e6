/*
 * Checks that sdNotify sends each message as one datagram, both to a filesystem socket path and to
 * an abstract address written with a leading @. It also checks that unusable addresses are dropped
 * without an error.
 */
#include "runner/sd_notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "support/notify_socket.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::runner {
namespace {

TEST(SdNotify, PathAndAbstractSocketsGetOneDatagramEach) {
  testing::TempDir dir;
  const std::string path = dir / "notify";
  // The process ID keeps the abstract name apart from the same test running in another process.
  const std::string abstract = "@tessaline-test-" + std::to_string(::getpid());
  for (const std::string& address : {path, abstract}) {
    testing::NotifySocket listener(address);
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
  // 200 characters do not fit in sockaddr_un's path field, so neither form of this address can be
  // dialled.
  sdNotify("@" + std::string(200, 'x'), "READY=1");
  EXPECT_FALSE(dialUnixDgram(dir / "nobody-listens"));
  EXPECT_FALSE(dialUnixDgram(std::string(200, 'x')));
}

}  // namespace
}  // namespace tessaline::runner
