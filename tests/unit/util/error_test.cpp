/*
 * Tests the error chain. Fail and TRY_ASSIGN pass an error up unchanged. TRY_WRAP and Wrap prefix
 * a message joined by ": " while keeping the cause. WrapAs replaces the text but keeps the
 * identity. Is and IsErrno still find the identity or errno under every wrapping layer.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessaline::util {
namespace {

// Two identities let Is be checked for both a match and a miss.
const ErrorIdentity k_missing{"missing"};
const ErrorIdentity k_other{"other"};

Result<int> fails() { return Fail(Error("policy file not found", &k_missing)); }

Result<int> wraps() {
  TRY_ASSIGN(int value, fails());
  return value + 1;
}

Result<void> wraps_with_context() {
  TRY_WRAP(fails(), "failed to load policy");
  return {};
}

TEST(ErrorTest, WrapKeepsCauseAndIdentityThroughLayers) {
  auto result = wraps_with_context();
  ASSERT_FALSE(result);
  Error outer = Wrap(result.error(), "failed to start");
  EXPECT_EQ(outer.message(), "failed to start: failed to load policy: policy file not found");
  EXPECT_TRUE(Is(outer, k_missing));
  EXPECT_FALSE(Is(outer, k_other));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "failed to load policy: policy file not found");
}

TEST(ErrorTest, TryAssignPassesErrorUnchanged) {
  auto result = wraps();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "policy file not found");
  EXPECT_TRUE(Is(result.error(), k_missing));
}

// SysError writes the call, an optional path and the errno's lower-case text, and the errno stays
// findable after Wrap.
TEST(ErrorTest, SysErrorReadsLikeTheKernelSaidIt) {
  Error err = SysError("open", "/nonexistent", ENOENT);
  EXPECT_EQ(err.message(), "open /nonexistent: no such file or directory");
  EXPECT_TRUE(IsErrno(Wrap(err, "failed to read"), ENOENT));
  EXPECT_FALSE(IsErrno(err, EACCES));
  EXPECT_EQ(SysError("mkdir", EACCES).message(), "mkdir: permission denied");
}

TEST(ErrorTest, WrapAsKeepsCauseUnderAnotherMessage) {
  Error err = WrapAs(Error("inner", &k_other), "outer (inner) text");
  EXPECT_EQ(err.message(), "outer (inner) text");
  EXPECT_TRUE(Is(err, k_other));
}

}  // namespace
}  // namespace tessaline::util
