#include <sys/stat.h>

#include "fetch/blob_fetcher.hpp"
#include "fetch/cas_walk.hpp"

namespace tessaline::fetch {

util::Result<Stats> BlobFetcher::GetStats() const {
  Stats stats;
  auto walked = walk_tree(casDir, [&](const std::string&, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) {
      stats.TotalBlobs += 1;
      stats.TotalSize += static_cast<int64_t>(status.st_size);
    }
    return util::Result<WalkStep>(WalkStep::Continue);
  });
  if (!walked) return util::Fail(util::Wrap(walked.error(), "failed to walk CAS"));
  return stats;
}

}  // namespace tessaline::fetch
