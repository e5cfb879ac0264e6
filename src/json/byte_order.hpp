// Putting many byte strings in order (the paths of a file list) by sorting their bytes sixteen at a
// time: each round compares integers held side by side, only strings still tied are looked at
// again, and bytes that all of them share (a common directory) are stepped over at once. So the
// strings themselves are read a few times each instead of at every comparison of a sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/huge_pages.hpp"

namespace tessaline::json {

// Positions in a list of strings; as many as it has strings.
using Indices = std::vector<uint32_t, util::HugePageAllocator<uint32_t>>;

// The `index`-th of the strings; a view that stays valid while they are ordered.
using KeyAt = std::string_view (*)(const void* context, uint32_t index);

// What ordering takes per string while it works, besides `order`: where the strings and what
// comes with them are much smaller than this, a comparison sort in place needs less memory.
inline constexpr size_t k_order_bytes_per_string = 32;

// Sets `order` to the indices 0..count-1 of the strings by their bytes (unsigned, a string before
// any longer one that begins with it), equal strings by index. No recursion: however long the
// strings, the work is kept on a list.
void OrderByBytes(Indices& order, size_t count, KeyAt key_at, const void* context);

}  // namespace tessaline::json
