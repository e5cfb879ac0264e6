#include "shared/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaline::shared {
namespace {

constexpr uintptr_t k_huge_page = uintptr_t{2} << 20;
// Room for the allocator's header in front of a block and its size rounding behind it.
constexpr uintptr_t k_block_header = 64;

uintptr_t round_down(uintptr_t at) { return at & ~(k_huge_page - 1); }
uintptr_t round_up(uintptr_t at) { return round_down(at + k_huge_page - 1); }

void advise_range(uintptr_t begin, uintptr_t end) {
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

#if defined(__GLIBC__)
// Below the smallest threshold at which glibc gives a block a mapping of its own, so probes come
// from the heap; above the sizes it keeps in per-thread caches.
constexpr size_t k_probe = 64000;
// glibc's documented default top padding, restored when a reservation ends.
constexpr int k_default_top_pad = 128 * 1024;
// Smaller reservations are not worth the trouble.
constexpr size_t k_min_reservation = 4 * k_huge_page;
#endif

}  // namespace

size_t huge_page_capacity(size_t bytes) {
  if (bytes < k_huge_page) return bytes;
  return round_up(bytes + k_block_header) - k_block_header;
}

void advise_huge_pages(const void* data, size_t capacity) {
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = round_up(start - k_block_header);
  const uintptr_t end = round_down(start + capacity + k_block_header);
  if (end <= begin) return;
  advise_range(begin, end);
  constexpr int k_madv_collapse = 25;  // not yet named by every C library's headers
  if (begin <= start) (void)::madvise(reinterpret_cast<void*>(begin), k_huge_page, k_madv_collapse);
}

void reserve_on_huge_pages(std::string& buffer, size_t count) {
  // The string's block holds one byte more than its capacity, for the terminating NUL.
  buffer.reserve(huge_page_capacity(count + 1) - 1);
  advise_huge_pages(buffer.data(), buffer.capacity() + 1);
}

void merge_small_blocks_when_freed() {
#if defined(__GLIBC__)
  (void)::mallopt(M_MXFAST, 0);
#endif
}

HugePageHeap::HugePageHeap(size_t bytes) {
#if defined(__GLIBC__)
  if (bytes < k_min_reservation || bytes > (size_t{1} << 40)) return;
  const size_t pad = round_up(bytes);
  // From here on every growth of the heap adds `pad`, and a trim keeps that much free at the top.
  if (::mallopt(M_TOP_PAD, static_cast<int>(pad > INT32_MAX ? INT32_MAX : pad)) != 1) return;
  m_padded = true;

  // Take blocks until one makes the heap grow. Only the headers of the block that did and of the
  // free space behind it are written, a few KiB past the old end.
  const auto before = reinterpret_cast<uintptr_t>(::sbrk(0));
  uintptr_t after = before;
  while (m_probe_count < k_max_probes && after == before) {
    void* probe = std::malloc(k_probe);
    if (probe == nullptr) return;
    m_probes[m_probe_count++] = probe;
    after = reinterpret_cast<uintptr_t>(::sbrk(0));
  }
  // Another allocator, or an arena that does not grow by brk: leave it as it is.
  if (after <= before || m_probe_count == 0) return;

  // Advise the new part from the first 2 MiB boundary past what has been written so far.
  const auto last = reinterpret_cast<uintptr_t>(m_probes[m_probe_count - 1]);
  const uintptr_t advised = round_up(std::max(before, last + k_probe + k_block_header));
  advise_range(advised, round_down(after));

  // Fill the ordinary pages below the boundary with more probes, so that what is allocated next
  // starts in the advised range. Their content is never touched.
  while (m_probe_count < k_max_probes &&
         reinterpret_cast<uintptr_t>(m_probes[m_probe_count - 1]) + k_probe < advised) {
    void* probe = std::malloc(k_probe);
    if (probe == nullptr) break;
    m_probes[m_probe_count++] = probe;
  }
#else
  (void)bytes;
#endif
}

HugePageHeap::~HugePageHeap() {
#if defined(__GLIBC__)
  // Back to the ordinary padding: the next trim hands the unused part of the reservation back.
  if (m_padded) (void)::mallopt(M_TOP_PAD, k_default_top_pad);
#endif
  for (size_t i = 0; i < m_probe_count; ++i) std::free(m_probes[i]);
}

}  // namespace tessaline::shared
