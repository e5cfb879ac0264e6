#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>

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
  // The pages reach outside the block, into the allocator's own memory, so their address is made
  // from the number: it is only handed to the kernel, never dereferenced.
  void* const pages = reinterpret_cast<void*>(begin);  // NOLINT(performance-no-int-to-ptr)
  // Advice only: refused (an older kernel, huge pages off), the memory simply stays in small pages.
  (void)::madvise(pages, end - begin, MADV_HUGEPAGE);
  // The allocator wrote its header before the advice, which gave the first 2 MiB ordinary pages;
  // have the kernel (from Linux 6.1) make that one huge too.
  constexpr int k_madv_collapse = 25;
  if (begin <= start) (void)::madvise(pages, k_huge_page, k_madv_collapse);
}

void* AllocateHugeBlock(size_t bytes) {
  if (bytes < k_huge_block) return ::operator new(bytes == 0 ? 1 : bytes);
  if (bytes > SIZE_MAX - 2 * k_huge_page) throw std::bad_alloc();
  const size_t size = (bytes + k_huge_page - 1) & ~(k_huge_page - 1);
  // One huge page more than needed, so that a 2 MiB boundary falls within; the rest is unmapped.
  void* mapped = ::mmap(nullptr, size + k_huge_page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + k_huge_page - 1) & ~(k_huge_page - 1);
  // Unmapping part of a mapping just made cannot fail; the advice after it is only advice.
  char* const block = static_cast<char*>(mapped) + (aligned - start);
  if (aligned > start) (void)::munmap(mapped, aligned - start);
  const uintptr_t tail = start + size + k_huge_page - (aligned + size);
  if (tail > 0) (void)::munmap(block + size, tail);
  (void)::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void FreeHugeBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < k_huge_block) {
    ::operator delete(block);
    return;
  }
  const size_t size = (bytes + k_huge_page - 1) & ~(k_huge_page - 1);
  // The mapping AllocateHugeBlock made: unmapping it cannot fail, and a destructor could not report
  // it.
  (void)::munmap(block, size);
}

}  // namespace tessaline::util
