// Backing large, short-lived working sets with transparent huge pages. Decoding a large manifest
// touches tens of MiB of fresh memory, and the first touch of each 4 KiB page is a page fault that
// costs more than the parsing of the bytes on it; a 2 MiB page takes one fault for 512 of them.
// Everything here is advice: where huge pages are off or the allocator works differently, memory
// is simply backed by ordinary pages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tessaline::shared {

// The capacity to reserve for a buffer of at least `bytes` so that its heap block is whole 2 MiB
// pages: a large block is a mapping of its own, which the kernel places on a 2 MiB boundary when
// its length is a multiple of that. Sizes below 2 MiB are returned unchanged.
size_t huge_page_capacity(size_t bytes);

// Advises the whole 2 MiB pages of the heap block [data, data + capacity) (with the allocator's
// header in front of it) to be backed by huge pages. The allocator has already written that
// header, which gave the block's first 2 MiB ordinary pages; the kernel is asked to make that one
// huge too (Linux 6.1 and later).
void advise_huge_pages(const void* data, size_t capacity);

// Reserves room for at least `count` elements, on huge pages when that is large.
void reserve_on_huge_pages(std::string& buffer, size_t count);
template <class T>
void reserve_on_huge_pages(std::vector<T>& buffer, size_t count) {
  buffer.reserve(huge_page_capacity(count * sizeof(T)) / sizeof(T));
  advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(T));
}

// Has freed small heap blocks merged with their free neighbours at once, as larger ones are. A
// decoded large manifest is freed as hundreds of thousands of small blocks; glibc keeps blocks of
// up to 128 bytes on per-size lists and merges them only later, in bulk, when some larger block is
// freed (at the latest at exit), where the scattered blocks are no longer in the cache and
// merging them took longer than decoding them. The setting stays for the rest of the process;
// recently freed blocks are still reused first through glibc's per-thread cache.
void merge_small_blocks_when_freed();

// While one lives, the small heap allocations of the program (up to about `bytes` in all) are
// served from memory advised for huge pages: the heap is grown by `bytes` at once, the new part
// advised before anything touches it, and the allocator's top padding kept at that size so that
// nothing is handed back in between. Small requests (`bytes` below a few MiB) do nothing. With
// glibc, setting the top padding also stops its adaptive choice between heap and mapping for
// large blocks for the rest of the process (large blocks keep being mappings of their own).
class HugePageHeap {
 public:
  explicit HugePageHeap(size_t bytes);
  ~HugePageHeap();
  HugePageHeap(const HugePageHeap&) = delete;
  HugePageHeap& operator=(const HugePageHeap&) = delete;

 private:
  static constexpr size_t k_max_probes = 64;
  // Blocks taken to make the heap grow and to fill the ordinary pages below the advised range;
  // they are given back when the reservation ends.
  void* m_probes[k_max_probes] = {};
  size_t m_probe_count = 0;
  bool m_padded = false;
};

}  // namespace tessaline::shared
