// Dropping from the bounding set every capability a mask does not keep.
#include "util/capability_bounding.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace tessaline::util {
namespace {

TEST(CapabilityBounding, DropsWhatTheMaskLeavesOut) {
  std::vector<int> dropped;
  // The kernel knows capabilities up to 40 here; beyond that it answers EINVAL.
  auto drop = [&](int number) {
    if (number > 40) return EINVAL;
    dropped.push_back(number);
    return 0;
  };
  const uint64_t keep = ~uint64_t{0} & ~(uint64_t{1} << 21) & ~(uint64_t{1} << 0);
  ASSERT_TRUE(DropBoundingExcept(keep, drop));
  EXPECT_EQ(dropped, (std::vector<int>{0, 21}));

  dropped.clear();
  ASSERT_TRUE(DropBoundingExcept(0, drop));
  EXPECT_EQ(dropped.size(), 41u);

  dropped.clear();
  ASSERT_TRUE(DropBoundingExcept(~uint64_t{0}, drop));
  EXPECT_TRUE(dropped.empty());
}

TEST(CapabilityBounding, AnyOtherRefusalStops) {
  int calls = 0;
  auto refuse = [&](int number) {
    ++calls;
    return number == 3 ? EPERM : 0;
  };
  auto failed = DropBoundingExcept(0, refuse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "drop capability 3: operation not permitted");
  EXPECT_TRUE(IsErrno(failed.error(), EPERM));
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace tessaline::util
