// Advice to back a large buffer with transparent huge pages, so that filling it takes a few page
// faults instead of one per 4 KiB (the canonical form of a large manifest fills tens of MiB).
#pragma once

#include <cstddef>

namespace tessaline::verify {

// Advises the 2 MiB-aligned interior of [data, data + bytes); only advice, nothing fails.
void advise_huge_pages(const void* data, size_t bytes);

}  // namespace tessaline::verify
