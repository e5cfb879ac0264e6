/*
 * Keeps pulled manifests as files in a store directory. store_manifest copies a manifest file in
 * under its ID, Get checks that the stored file exists and returns its path, and List reads the
 * directory and one level of subdirectories back into IDs. store_manifest and Get both map an ID
 * to <store>/<ID>.json through path_of, after CheckManifestID, so an ID cannot name a file outside
 * the store.
 */
#include "manifest/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "manifest/path_clean.hpp"
#include "manifest/validate.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::manifest {

using util::Fail;
using util::Result;
using util::Wrap;

namespace {

constexpr std::string_view k_extension = ".json";

// Reads to end of file in 64 KiB chunks, retrying reads cut short by a signal, and fails as soon
// as the total would pass util::k_max_read_size.
Result<std::string> read_all(int fd, const std::string& path) {
  std::string data;
  struct stat st {};
  // The fstat size only sizes the reservation; the loop still reads until end of file, so a file
  // that changes size meanwhile is read as it then is.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(util::SysError("read", path, errno));
    }
    if (n == 0) return data;
    // Written as a subtraction so the check cannot overflow; data.size() never exceeds the limit,
    // so the difference cannot wrap.
    if (static_cast<size_t>(n) > util::k_max_read_size - data.size()) {
      return util::Failf("read {}: file is larger than {} bytes", path, util::k_max_read_size);
    }
    data.append(buffer, static_cast<size_t>(n));
  }
}

// The extension of a file name: from its last "." on, or empty.
std::string_view extension_of(std::string_view name) {
  // For "app.v1.json" this gives ".json", so only the last extension counts.
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

struct DirEntry {
  std::string name;
  bool is_dir;
};

// The entries of a directory (without "." and ".."), sorted by name. Symbolic links count as
// non-directories, whatever they point to.
Result<std::vector<DirEntry>> read_dir(const std::string& path) {
  // fdopendir takes over the descriptor on success, so closedir later closes it; only the failure
  // path closes fd itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(util::SysError("open", path, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(util::SysError("open", path, err));
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first and read
    // afterwards to tell them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      int err = errno;
      if (err != 0) {
        ::closedir(dir);
        return Fail(util::SysError("readdirent", path, err));
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems leave the type unreported; AT_SYMLINK_NOFOLLOW then keeps a link to a
    // directory counted as a non-directory, as it is when the type is known.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir =
          ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
  }
  ::closedir(dir);
  // readdir order is unspecified; sorting makes List read subdirectories, and meet their errors,
  // in a fixed order.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Appends `prefix` + the IDs of the manifest files among `entries`.
void collect_ids(const std::vector<DirEntry>& entries, const std::string& prefix,
                 std::vector<std::string>& out) {
  for (const DirEntry& e : entries) {
    if (e.is_dir || extension_of(e.name) != k_extension) continue;
    // Example: "app.json" with prefix "ns/" gives "ns/app".
    out.push_back(prefix + e.name.substr(0, e.name.size() - k_extension.size()));
  }
}

}  // namespace

Result<void> CheckManifestID(const std::string& manifestID) {
  auto invalid = [&](std::string_view reason) {
    return util::Failf("invalid manifest ID {}: {}", util::Quote(manifestID), reason);
  };
  if (manifestID.empty()) return invalid("empty");
  if (manifestID.find('\0') != std::string::npos) return invalid("contains a NUL byte");
  // Only whole ".." pieces are refused: "a..b" passes, while "../x" and "ns/.." fail.
  if (auto contained = detail::checkContainedPath(manifestID); !contained) {
    return invalid(contained.error().message());
  }
  return {};
}

Store::Store(std::string manifestURL, std::string manifestStore, std::string cacheDir)
    : m_manifest_url(std::move(manifestURL)),
      m_manifest_store(std::move(manifestStore)),
      m_cache_dir(std::move(cacheDir)) {}

Store NewStore(std::string manifestURL, std::string manifestStore, std::string cacheDir) {
  return Store(std::move(manifestURL), std::move(manifestStore), std::move(cacheDir));
}

std::string Store::path_of(const std::string& manifestID) const {
  // Example: store "/var/m" and ID "ns/app" give "/var/m/ns/app.json".
  return JoinPath(m_manifest_store, manifestID + std::string(k_extension));
}

Result<void> Store::store_manifest(const std::string& manifestID,
                                   const std::string& manifestPath) const {
  TRY(CheckManifestID(manifestID));
  std::string dest = path_of(manifestID);
  if (auto made = util::MakeDirs(m_manifest_store, k_store_dir_mode); !made) {
    return Fail(Wrap(made.error(), "failed to create manifest store"));
  }
  // The namespace subdirectory of a namespaced ID.
  if (std::string parent = DirName(dest); parent != CleanPath(m_manifest_store)) {
    if (auto made = util::MakeDirs(parent, k_store_dir_mode); !made) {
      return Fail(Wrap(made.error(), "failed to create manifest store"));
    }
  }

  // The source is read whole into memory before anything is written, so a failed or oversized read
  // leaves the stored file untouched.
  auto source = util::OpenRegularFile(manifestPath, util::k_max_read_size);
  if (!source) return Fail(Wrap(source.error(), "failed to open manifest"));
  auto data = read_all(source->get(), manifestPath);
  if (!data) return Fail(Wrap(data.error(), "failed to copy manifest"));
  // Closes the source before the write, so it is not held open during it.
  source->reset();

  if (auto written = util::WriteFileAtomic(dest, *data, k_store_file_mode); !written) {
    return Fail(Wrap(written.error(), "failed to create store file"));
  }
  return {};
}

Result<std::string> Store::Get(const std::string& manifestID) const {
  TRY(CheckManifestID(manifestID));
  std::string path = path_of(manifestID);
  struct stat st {};
  // stat follows links; ENOENT becomes "manifest not found", any other failure keeps its errno.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return util::Failf("manifest not found: {}", manifestID);
    return Fail(Wrap(util::SysError("stat", path, errno), "failed to stat manifest"));
  }
  return path;
}

Result<std::vector<std::string>> Store::List() const {
  auto entries = read_dir(m_manifest_store);
  if (!entries) {
    // The store directory is made only by the first store_manifest, so its absence means nothing
    // was stored yet.
    if (util::IsErrno(entries.error(), ENOENT)) return std::vector<std::string>{};
    return Fail(Wrap(entries.error(), "failed to read manifest store"));
  }
  std::vector<std::string> ids;
  collect_ids(*entries, "", ids);
  // Only one level down is read, and a subdirectory that cannot be read fails the whole listing.
  for (const DirEntry& e : *entries) {
    if (!e.is_dir) continue;
    auto inner = read_dir(JoinPath(m_manifest_store, e.name));
    if (!inner) return Fail(Wrap(inner.error(), "failed to read manifest store"));
    collect_ids(*inner, e.name + "/", ids);
  }
  // The merged list is sorted again, so namespaced IDs fall among top-level ones in byte order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace tessaline::manifest
