#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tessaline::util {
namespace {

constexpr uintptr_t k_huge_page = uintptr_t{2} << 20;
// Room for the allocator's header before the data and a terminator after it.
constexpr uintptr_t k_block_slack = 64;

}  // namespace

size_t HugeBufferCapacity(size_t bytes) {
  if (bytes < k_huge_buffer) return bytes;
  return ((bytes + k_block_slack + k_huge_page - 1) & ~(k_huge_page - 1)) - k_block_slack;
}

void AdviseHugePages(const void* data, size_t capacity) {
  if (capacity < k_huge_buffer) return;
  // The whole 2 MiB pages within the block and its header.
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start - k_block_slack + k_huge_page - 1) & ~(k_huge_page - 1);
  const uintptr_t end = (start + capacity + k_block_slack) & ~(k_huge_page - 1);
  if (end <= begin) return;
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  // The allocator wrote its header before the advice, which gave the first 2 MiB ordinary pages;
  // have the kernel (from Linux 6.1) make that one huge too.
  constexpr int k_madv_collapse = 25;
  if (begin <= start) (void)::madvise(reinterpret_cast<void*>(begin), k_huge_page, k_madv_collapse);
}

}  // namespace tessaline::util
