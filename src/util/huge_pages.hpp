// Large buffers backed by transparent huge pages. Filling a buffer of tens of MiB with ordinary
// pages costs one page fault per 4 KiB, which on a virtual machine is much of the time spent
// reading a large manifest; with 2 MiB pages it is one fault per 2 MiB.
#pragma once

#include <cstddef>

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

}  // namespace tessaline::util
