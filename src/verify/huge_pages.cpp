#include "verify/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tessaline::verify {

void advise_huge_pages(const void* data, size_t bytes) {
  constexpr uintptr_t k_huge_page = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + k_huge_page - 1) & ~(k_huge_page - 1);
  const uintptr_t end = (start + bytes) & ~(k_huge_page - 1);
  if (end <= begin) return;
  // Where transparent huge pages are off or the range is not anonymous memory the advice is
  // refused, which changes nothing.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace tessaline::verify
