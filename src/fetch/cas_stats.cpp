#include <sys/stat.h>

#include <limits>

#include "fetch/blob_fetcher.hpp"
#include "fetch/cas_walk.hpp"

namespace tessaline::fetch {

util::Result<Stats> BlobFetcher::GetStats() const {
  Stats stats;
  auto walked = WalkTree(casDir, [&](const std::string&, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) {
      stats.TotalBlobs += 1;
      // Sparse files can claim sizes near 2^63: the total stops at the largest figure rather
      // than wrapping to a negative one.
      const auto size = static_cast<int64_t>(status.st_size);
      stats.TotalSize = size > std::numeric_limits<int64_t>::max() - stats.TotalSize
                            ? std::numeric_limits<int64_t>::max()
                            : stats.TotalSize + size;
    }
    return util::Result<WalkStep>(WalkStep::Continue);
  });
  if (!walked) return util::Fail(util::Wrap(walked.error(), "failed to walk CAS"));
  return stats;
}

}  // namespace tessaline::fetch
