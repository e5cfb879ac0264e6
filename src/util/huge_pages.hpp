// Large buffers backed by transparent huge pages. Filling a buffer of tens of MiB with ordinary
// pages costs one page fault per 4 KiB, which on a virtual machine is much of the time spent
// reading a large manifest; with 2 MiB pages it is one fault per 2 MiB.
#pragma once

#include <cstddef>
#include <new>

namespace tessaline::util {

// Below this a buffer is left to ordinary pages.
inline constexpr size_t k_huge_buffer = size_t{8} << 20;

// The number of bytes to reserve for a buffer that needs at least `bytes`: from k_huge_buffer up,
// rounded so that the allocator's block is whole 2 MiB pages (such a block is a mapping of its
// own, which the kernel places on a 2 MiB boundary); below it, `bytes` itself.
size_t HugeBufferCapacity(size_t bytes);

// Advises the kernel to back the whole 2 MiB pages of the block holding [data, data + capacity)
// with huge pages. Only advice, for buffers of at least k_huge_buffer bytes: where it is refused
// (huge pages off, the block placed otherwise) the buffer simply gets ordinary pages.
void AdviseHugePages(const void* data, size_t capacity);

// Blocks of at least k_huge_block bytes as mappings of their own, on 2 MiB boundaries and
// advised to be backed by huge pages; smaller ones from the ordinary allocator. What one page
// fault costs makes huge pages pay as soon as a block is larger than a few of them.
inline constexpr size_t k_huge_block = size_t{256} << 10;
void* AllocateHugeBlock(size_t bytes);  // throws std::bad_alloc
void FreeHugeBlock(void* block, size_t bytes) noexcept;

// An allocator for containers that grow large (the rows of a file list), from AllocateHugeBlock.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateHugeBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeHugeBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tessaline::util
