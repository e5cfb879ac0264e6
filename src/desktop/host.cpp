/*
 * Connects the Host table to this process: uid, environment, a sorted directory listing, bounded
 * file reads and stat. Every member is a lambda without captures or a plain function, so the Host
 * holds no state of its own.
 */
#include "desktop/host.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/fs.hpp"

namespace tessaline::desktop {
namespace {

// sysfs attributes and the like: a page at most.
constexpr size_t k_max_host_file = 4096;

util::Result<std::vector<std::string>> list_directory(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return util::Fail(util::SysError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on error; only a changed errno tells the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(handle)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(handle);
  if (err != 0) return util::Fail(util::SysError("readdir", dir, err));
  // readdir order is unspecified. Sorting makes detection visit card0 before card1 and renderD128.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Host RealHost() {
  Host host;
  host.current_uid = [] { return static_cast<unsigned>(::getuid()); };
  host.lookup_env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  host.list_dir = list_directory;
  host.read_file = [](const std::string& path) { return util::ReadFile(path, k_max_host_file); };
  // stat follows links, so a dangling symlink counts as absent.
  host.stat_exists = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  };
  return host;
}

}  // namespace tessaline::desktop
