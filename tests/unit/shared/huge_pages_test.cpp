// Large buffers and the heap of a large decode must land where the kernel may back them with
// huge pages: the whole point is fewer page faults, and nothing else would notice if a change
// lost it. The kernel's own account (/proc/self/smaps) is the judge.
#include "shared/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tessaline::shared {
namespace {

// The "THPeligible" value of the mapping holding `address`, or -1 when not found.
int huge_page_eligible(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.rfind("THPeligible:", 0) == 0) return std::atoi(line.c_str() + 12);
  }
  return -1;
}

bool huge_pages_possible() {
#if defined(__SANITIZE_ADDRESS__)
  return false;  // the sanitizer's allocator places blocks its own way
#else
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(setting, text);
  return text.find("[never]") == std::string::npos && !text.empty();
#endif
}

TEST(HugePages, LargeBuffersAreAdvisedWhole) {
  if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off here";
  for (size_t size : {size_t{9} << 20, (size_t{16} << 20) + 12345}) {
    std::string text;
    reserve_on_huge_pages(text, size);
    text.assign(size, 'x');
    std::vector<uint64_t> numbers;
    reserve_on_huge_pages(numbers, size / 8);
    numbers.assign(size / 8, 7);
    const char* const begin = text.data();
    for (const char* at : {begin, begin + size / 2, begin + size - 1,
                           reinterpret_cast<const char*>(numbers.data()) + size / 2}) {
      EXPECT_EQ(huge_page_eligible(at), 1) << size;
    }
  }
  // Small ones are left alone.
  EXPECT_EQ(huge_page_capacity(1000), 1000u);
}

TEST(HugePages, HeapReservationServesSmallBlocks) {
  if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off here";
  std::vector<std::string> blocks;
  {
    HugePageHeap heap(size_t{48} << 20);
    blocks.reserve(100000);
    for (int i = 0; i < 100000; ++i) blocks.emplace_back(200, static_cast<char>('a' + i % 26));
  }
  int eligible = 0;
  for (size_t i = 1000; i < blocks.size(); i += 9000)
    eligible += huge_page_eligible(blocks[i].data());
  EXPECT_EQ(eligible, 11);
  // The heap works on as usual afterwards.
  std::vector<std::string> more(1000, std::string(300, 'z'));
  EXPECT_EQ(more.back().size(), 300u);
}

}  // namespace
}  // namespace tessaline::shared
