/*
 * Tests the SHA-256 helpers against known digests. It checks that the streaming Sha256 object, the
 * one-shot Sha256Hex and Sha256Raw, and the file digest all agree. hex_digest and digest may be
 * taken in the middle of a stream without ending it, and an object that is moved to keeps the
 * bytes fed so far.
 */
#include "util/sha256.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tessaline::util {
namespace {

constexpr const char* k_empty_digest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* k_abc_digest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq" (FIPS 180-2 example).
constexpr const char* k_two_block_digest =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), k_empty_digest);
  EXPECT_EQ(Sha256Hex("abc"), k_abc_digest);
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            k_two_block_digest);
  EXPECT_EQ(Sha256Raw("abc").size(), 32u);
  EXPECT_EQ(HexEncode(Sha256Raw("abc")), k_abc_digest);
}

TEST(Sha256Test, StreamingMatchesOneShotAndDigestDoesNotEndTheStream) {
  Sha256 hash;
  // Before any update, the digest must equal that of the empty input.
  EXPECT_EQ(hash.hex_digest(), k_empty_digest);
  hash.update("a");
  hash.update(std::string_view("b"));
  // Taking a digest and then feeding more bytes must give the digest of everything fed, so "ab"
  // and then "abc" must both come out right.
  EXPECT_EQ(hash.hex_digest(), Sha256Hex("ab"));
  hash.update("c", 1);
  EXPECT_EQ(hash.hex_digest(), k_abc_digest);
  Sha256 moved = std::move(hash);
  EXPECT_EQ(moved.digest(), Sha256Raw("abc"));
}

TEST(Sha256Test, FileDigestStreamsWholeFile) {
  tessaline::testing::TempDir dir;
  std::string content;
  // 300000 bytes built from i*7 truncated to char, far more than one 64-byte block, so the whole
  // file has to be streamed to match the one-shot digest.
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>(i * 7));
  std::string path = dir.write("blob", content);
  auto digest = Sha256FileHex(path);
  ASSERT_TRUE(digest) << digest.error().message();
  EXPECT_EQ(*digest, Sha256Hex(content));

  auto missing = Sha256FileHex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing") + ": no such file or directory");

  // A directory opens without error but fails on read, so this is reported as a read error with
  // "is a directory".
  auto directory = Sha256FileHex(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir.path().string() + ": is a directory");
}

}  // namespace
}  // namespace tessaline::util
