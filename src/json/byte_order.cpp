#include "json/byte_order.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tessaline::json {
namespace {

struct Item {
  // The sixteen bytes at the current depth, big-endian, zeros past the end.
  uint64_t high;
  uint64_t low;
  const char* data;
  uint32_t size;
  uint32_t index;
};

constexpr size_t k_digit = 16;
// Bytes from `depth` on, capped at k_digit + 1 ("more than the digit holds"): zeros as padding
// make "a" and "a\0" the same digit, and this tells them apart, shorter first. Strings equal in
// digit and in a rest up to k_digit are equal throughout.
constexpr uint32_t k_continues = k_digit + 1;
uint32_t rest(const Item& item, size_t depth) {
  return item.size > depth ? static_cast<uint32_t>(std::min<size_t>(item.size - depth, k_continues))
                           : 0;
}

void load_digit(Item& item, size_t depth) {
  unsigned char bytes[k_digit] = {};
  if (item.size > depth) {
    std::memcpy(bytes, item.data + depth, std::min<size_t>(item.size - depth, k_digit));
  }
  uint64_t high = 0;
  uint64_t low = 0;
  for (size_t i = 0; i < 8; ++i) high = high << 8 | bytes[i];
  for (size_t i = 8; i < k_digit; ++i) low = low << 8 | bytes[i];
  item.high = high;
  item.low = low;
}

bool same_digit(const Item& a, const Item& b) { return a.high == b.high && a.low == b.low; }

// How many bytes from `depth` on `a` and `b` have in common.
size_t common_length(const Item& a, const Item& b, size_t depth) {
  const size_t n = std::min(a.size, b.size);
  size_t i = depth;
  while (i + 8 <= n) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a.data + i, 8);
    std::memcpy(&y, b.data + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a.data[i] == b.data[i]) ++i;
  return i - depth;
}

// The strings are read in the order of the items, not of memory: the one some items ahead is
// asked for early, so that several are on their way at once.
constexpr size_t k_ahead = 8;
void prefetch(const Item* it, const Item* last, size_t depth) {
  if (static_cast<size_t>(last - it) > k_ahead) {
    const Item& ahead = it[k_ahead];
    if (ahead.size > depth) __builtin_prefetch(ahead.data + depth);
  }
}

struct Range {
  size_t begin;
  size_t end;
  size_t depth;
};

static_assert(sizeof(Item) <= k_order_bytes_per_string);

}  // namespace

void OrderByBytes(Indices& order, size_t count, KeyAt key_at, const void* context) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("ordering more than 2^32 strings");
  }
  std::vector<Item, util::HugePageAllocator<Item>> items(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = key_at(context, static_cast<uint32_t>(i));
    if (key.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("ordering a string of more than 4 GiB");
    }
    items[i] = Item{0, 0, key.data(), static_cast<uint32_t>(key.size()), static_cast<uint32_t>(i)};
  }
  // Every range on the list holds its items by index and equal in their bytes before its depth.
  // The first round reads the strings in the order they are held; later ones, only those tied.
  std::vector<Range> work;
  if (count > 1) work.push_back({0, count, 0});
  while (!work.empty()) {
    Range range = work.back();
    work.pop_back();
    Item* const first = items.data() + range.begin;
    Item* const last = items.data() + range.end;
    if (range.depth != 0) {
      // Bytes that all of them share (a common directory) are stepped over at once.
      size_t shared = std::numeric_limits<size_t>::max();
      for (const Item* it = first + 1; it != last && shared != 0; ++it) {
        prefetch(it, last, range.depth);
        shared = std::min(shared, common_length(*first, *it, range.depth));
      }
      range.depth += shared;
    }
    const size_t depth = range.depth;
    for (Item* it = first; it != last; ++it) {
      prefetch(it, last, depth);
      load_digit(*it, depth);
    }
    std::sort(first, last, [depth](const Item& a, const Item& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      const uint32_t ra = rest(a, depth);
      const uint32_t rb = rest(b, depth);
      if (ra != rb) return ra < rb;
      return a.index < b.index;
    });
    // Tied runs of strings that go on are ordered by what follows.
    for (Item* run = first; run != last;) {
      Item* run_end = run + 1;
      const uint32_t run_rest = rest(*run, depth);
      while (run_end != last && same_digit(*run_end, *run) && rest(*run_end, depth) == run_rest) {
        ++run_end;
      }
      if (run_rest == k_continues && run_end - run > 1) {
        work.push_back({static_cast<size_t>(run - items.data()),
                        static_cast<size_t>(run_end - items.data()), depth + k_digit});
      }
      run = run_end;
    }
  }
  order.resize(count);
  for (size_t i = 0; i < count; ++i) order[i] = items[i].index;
}

}  // namespace tessaline::json
