/*
 * Walks capabilities 0 to 63 through an injected drop function, so callers can replace the prctl
 * call.
 */
#include "util/capability_bounding.hpp"

#include <sys/prctl.h>

#include <cerrno>

namespace tessaline::util {

int PrctlCapbsetDrop(int number) {
  if (::prctl(PR_CAPBSET_DROP, static_cast<unsigned long>(number), 0, 0, 0) != 0) return errno;
  return 0;
}

Result<void> DropBoundingExcept(uint64_t keep, const CapbsetDrop& drop) {
  for (int number = 0; number < 64; ++number) {
    if ((keep & (uint64_t{1} << number)) != 0) continue;
    const int err = drop(number);
    // Any other error stops the walk; lower numbers stay dropped.
    if (err != 0 && err != EINVAL) {
      return Fail(
          Error(fmt::format("drop capability {}: {}", number, ErrnoText(err)), nullptr, err));
    }
  }
  return {};
}

}  // namespace tessaline::util
