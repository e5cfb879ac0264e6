/*
 * Tests the huge-page block allocator. A request at or above k_huge_block must return a block
 * aligned to 2 MiB with every requested byte writable, and a smaller request must still return a
 * block. A std::vector using HugePageAllocator must keep its elements while reallocation carries
 * it past the threshold.
 */
#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessaline::util {
namespace {

TEST(HugeBlock, LargeBlocksStartOnA2MiBBoundaryAndHoldTheirBytes) {
  // The sizes cover the threshold itself, one byte past it, and both an odd and an even count of
  // MiB, so alignment is checked at round and unround lengths.
  for (const size_t bytes : {k_huge_block, k_huge_block + 1, size_t{5} << 20, size_t{4} << 20}) {
    auto* block = static_cast<unsigned char*>(AllocateHugeBlock(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t{2} << 20), 0u) << bytes;
    // Filling the block and then reading its first and last byte shows that the whole requested
    // length is usable, not just the start.
    std::memset(block, 0xA5, bytes);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[bytes - 1], 0xA5);
    FreeHugeBlock(block, bytes);
  }
  // Small ones come from the ordinary allocator (and so are checked by the sanitizers).
  void* small = AllocateHugeBlock(100);
  ASSERT_NE(small, nullptr);
  FreeHugeBlock(small, 100);
}

TEST(HugeBlock, AContainerKeepsItsElementsWhileItGrowsPastTheThreshold) {
  std::vector<uint64_t, HugePageAllocator<uint64_t>> values;
  // Three thresholds' worth of 8-byte elements makes push_back reallocate repeatedly, crossing
  // from small blocks to huge ones. Each value is derived from its index, so a lost or shifted
  // element would show.
  const size_t count = 3 * k_huge_block / sizeof(uint64_t);
  for (size_t i = 0; i < count; ++i) values.push_back(i * 2654435761u);
  ASSERT_EQ(values.size(), count);
  // A stride of 4099 samples the whole array cheaply; back() covers the last element, which the
  // stride may skip.
  for (size_t i = 0; i < count; i += 4099) ASSERT_EQ(values[i], i * 2654435761u) << i;
  EXPECT_EQ(values.back(), (count - 1) * 2654435761u);
}

}  // namespace
}  // namespace tessaline::util
