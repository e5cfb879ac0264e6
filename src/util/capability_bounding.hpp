// Dropping capabilities from the bounding set of the calling thread. Programs the thread executes
// afterwards can never regain a dropped capability.
#pragma once

#include <cstdint>
#include <functional>

#include "util/error.hpp"

namespace tessaline::util {

// prctl(PR_CAPBSET_DROP, number): 0, or the errno of the failure.
using CapbsetDrop = std::function<int(int number)>;
int PrctlCapbsetDrop(int number);

// Drops every capability numbered 0 to 63 whose bit is clear in `keep`; numbers the kernel does
// not know (EINVAL) are skipped. Error: "drop capability <number>: <reason>".
Result<void> DropBoundingExcept(uint64_t keep, const CapbsetDrop& drop = PrctlCapbsetDrop);

}  // namespace tessaline::util
