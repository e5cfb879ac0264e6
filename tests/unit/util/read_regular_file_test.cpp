/*
 * Checks that ReadRegularFile returns a file's whole contents only when they fit within the byte
 * cap. Each failure is reported as an "open" or "read" error that names the path. Special files
 * must be refused by their type, without reading from them.
 */
#include "util/read_regular_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tessaline::util {
namespace {

using tessaline::testing::TempDir;

TEST(ReadRegularFileTest, ReadsRegularFilesWithinTheCap) {
  TempDir dir;
  std::string path = dir.write("vendor", "0x8086\n");
  auto read = ReadRegularFile(path, 7);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "0x8086\n");

  // The file holds 7 bytes, so a cap of 6 is one byte short and must fail rather than return a
  // truncated prefix.
  auto too_big = ReadRegularFile(path, 6);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message(), "read " + path + ": file is larger than 6 bytes");

  auto missing = ReadRegularFile(dir / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing") + ": no such file or directory");
}

TEST(ReadRegularFileTest, RefusesFifosDevicesAndDirectoriesWithoutBlocking) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO: a blocking open would hang here.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path().string()}) {
    // /dev/zero never reaches end of input, and an open of the FIFO would block. Both must be
    // caught before any data is read, even with a 1 MiB cap.
    auto read = ReadRegularFile(path, 1 << 20);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().message(), "read " + path + ": not a regular file");
  }
}

}  // namespace
}  // namespace tessaline::util
