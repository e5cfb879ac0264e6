/*
 * Tests ReadSome, which reads at most one buffer from a descriptor. A read cut short by a signal
 * must be retried until data arrives, and end of input must come back as zero bytes. A failure
 * must keep its errno and carry a message that names the file.
 */
#include "util/read_some.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "util/unique_fd.hpp"

namespace tessaline::util {
namespace {

// The signal handler increments this on the reading thread, and the test reads it after join, so
// it is atomic.
std::atomic<int> g_interruptions{0};
void count_interruption(int) { g_interruptions.fetch_add(1); }

TEST(ReadSomeTest, InterruptedReadsAreRetried) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);

  // Without SA_RESTART a signal makes a blocked read fail with EINTR.
  struct sigaction action {};
  action.sa_handler = count_interruption;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  g_interruptions = 0;
  const pthread_t reading_thread = ::pthread_self();
  // Five signals 20 ms apart hit the read while the pipe is still empty, and only then are three
  // bytes written. The read can succeed only by retrying after each EINTR.
  std::thread interrupter([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ::pthread_kill(reading_thread, SIGUSR1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)::write(writer.get(), "abc", 3);
  });
  char buffer[16];
  auto n = ReadSome(reader.get(), buffer, sizeof buffer, "pipe");
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);

  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string_view(buffer, *n), "abc");
  EXPECT_GT(g_interruptions.load(), 0);

  // Closing the only write end makes the next read see end of input.
  writer.reset();
  auto end = ReadSome(reader.get(), buffer, sizeof buffer, "pipe");
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

TEST(ReadSomeTest, FailuresNameTheFileAndKeepTheErrno) {
  UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory);
  char buffer[16];
  // Opening a directory succeeds, but read on it fails with EISDIR.
  auto n = ReadSome(directory.get(), buffer, sizeof buffer, "/");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "read /: is a directory");
  EXPECT_TRUE(IsErrno(n.error(), EISDIR));
}

}  // namespace
}  // namespace tessaline::util
