#include <string>
#include <vector>

#include "config/config.hpp"
#include "util/fs.hpp"

namespace tessaline::config {
namespace {

constexpr mode_t k_directory_mode = 0755;

// The directory part of `path` as the shell's dirname gives it: "." for a bare name, "/" for a
// name at the root, trailing slashes ignored.
std::string parent_directory(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string dir = trimmed.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

util::Result<void> Config::EnsureDirectories() const {
  std::vector<std::string> directories = {CASDirectory, ManifestStore, VoriVevDirectory,
                                          CacheDirectory, parent_directory(TrustPolicyPath)};
  if (!ZarudUdoRoot.empty()) directories.push_back(ZarudUdoRoot);
  for (const std::string& dir : directories) {
    if (auto made = util::MakeDirs(dir, k_directory_mode); !made) {
      return util::Fail(
          util::Wrap(made.error(), fmt::format("failed to create directory {}", dir)));
    }
  }
  return {};
}

}  // namespace tessaline::config
