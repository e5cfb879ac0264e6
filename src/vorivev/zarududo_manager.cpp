#include "vorivev/zarududo_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "util/fs.hpp"
#include "util/path_clean.hpp"
#include "util/quote.hpp"
#include "util/read_some.hpp"
#include "util/unique_fd.hpp"
#include "vorivev/lexical_path.hpp"
#include "vorivev/remove_tree.hpp"
#include "vorivev/tree_copy.hpp"

namespace tessaline::vorivev {

namespace {

using util::Quote;
using util::UniqueFd;

// meta.json holds a handful of short members; anything larger is not one.
constexpr size_t k_max_meta_size = 1 << 20;
constexpr size_t k_max_name_length = 128;

// A failed system call worded the way the kernel reports it: "rename <from> <to>: <reason>".
util::Error rename_error(const std::string& from, const std::string& to, int err) {
  return util::Error(fmt::format("rename {} {}: {}", from, to, util::ErrnoText(err)), nullptr, err);
}

util::Result<void> rename_path(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return util::Fail(rename_error(from, to, errno));
  return {};
}

// Removes whatever is at `path`, a whole tree included; nothing there is not an error.
util::Result<void> remove_path(const std::string& path) {
  UniqueFd parent(::open(dir_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    if (errno == ENOENT) return {};
    return util::Fail(util::SysError("open", dir_path(path), errno));
  }
  const size_t slash = path.rfind('/');
  return remove_tree_at(parent.get(), slash == std::string::npos ? path : path.substr(slash + 1),
                        path);
}

// A new directory with exactly `mode`; an existing one is an error (EEXIST).
util::Result<void> make_dir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), 0700) != 0) return util::Fail(util::SysError("mkdir", path, errno));
  if (::chmod(path.c_str(), mode) != 0) return util::Fail(util::SysError("chmod", path, errno));
  return {};
}

util::Result<std::string> read_meta_file(const std::string& path) {
  // Never waits on a FIFO or reads a device put in its place.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return util::Fail(util::SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return util::Failf("read {}: not a regular file", path);
  std::string data;
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    TRY_ASSIGN(const size_t n, util::ReadSome(fd.get(), buffer.data(), buffer.size(), path));
    if (n == 0) return data;
    if (data.size() + n > k_max_meta_size) {
      return util::Failf("read {}: file is larger than {} bytes", path, k_max_meta_size);
    }
    data.append(buffer.data(), n);
  }
}

bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string snapshot_id_at(const util::Timestamp& time) {
  const time_t seconds = static_cast<time_t>(time.seconds);
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

ZarudUdoManager::ZarudUdoManager(std::string root, OverlayHost host)
    : m_root(util::CleanPath(root.empty() ? std::string(k_default_zarududo_root) : root)),
      m_host(std::move(host)) {}

ZarudUdoManager NewZarudUdoManager(std::string root, OverlayHost host) {
  return ZarudUdoManager(std::move(root), std::move(host));
}

std::string ZarudUdoManager::volumeDir(std::string_view name) const {
  return join_path(join_path(m_root, "volumes"), name);
}
std::string ZarudUdoManager::baseDir(std::string_view name) const {
  return volumeDir(name) + "/base";
}
std::string ZarudUdoManager::deltaDir(std::string_view name) const {
  return volumeDir(name) + "/delta";
}
std::string ZarudUdoManager::workDir(std::string_view name) const {
  return volumeDir(name) + "/work";
}
std::string ZarudUdoManager::mergedDir(std::string_view name) const {
  return volumeDir(name) + "/merged";
}
std::string ZarudUdoManager::metaPath(std::string_view name) const {
  return volumeDir(name) + "/meta.json";
}
std::string ZarudUdoManager::snapshotsDir(std::string_view name) const {
  return volumeDir(name) + "/snapshots";
}
std::string ZarudUdoManager::snapDir(std::string_view name, std::string_view id) const {
  return snapshotsDir(name) + "/" + std::string(id);
}

util::Result<void> ZarudUdoManager::validateName(std::string_view name) {
  bool valid = !name.empty() && name.size() <= k_max_name_length && name_start(name.front());
  for (size_t i = 1; valid && i < name.size(); ++i) {
    const char c = name[i];
    valid = name_start(c) || c == '.' || c == '_' || c == '-';
  }
  if (valid) return {};
  return util::Failf("invalid zarududo name {}: must match {}", Quote(name),
                     k_zarududo_name_pattern);
}

util::Result<void> ZarudUdoManager::writeMeta(const ZarudUdoMeta& meta) const {
  auto written = util::WriteFileAtomic(metaPath(meta.Name), EncodeZarudUdoMeta(meta), 0644);
  if (written) return {};
  // The rename that puts the new file in place fails as the kernel reports it; everything before
  // it is a failure to write.
  if (written.error().message().starts_with("rename ")) return util::Fail(written.error());
  return util::Fail(util::Wrap(written.error(), "failed to write zarududo meta"));
}

util::Result<ZarudUdoMeta> ZarudUdoManager::Create(std::string_view name,
                                                   const ZarudUdoCreateOptions& opts) {
  TRY(validateName(name));
  const std::string backend =
      opts.Backend.empty() ? std::string(ZarudUdoBackendDirectory) : opts.Backend;
  if (backend != ZarudUdoBackendDirectory) {
    return util::Failf("zarududo backend {} is not available (only {} is implemented)",
                       Quote(backend), Quote(ZarudUdoBackendDirectory));
  }
  const std::string volume = volumeDir(name);
  TRY_ASSIGN(const bool exists, util::PathExists(volume));
  if (exists) return util::Failf("zarududo {} already exists", Quote(name));

  const std::string base = baseDir(name);
  // The volume directory is made exclusively: of two creations at once, one finds it taken.
  if (auto made = util::MakeDirs(join_path(m_root, "volumes"), 0755); !made) {
    return util::Fail(util::Wrap(made.error(), fmt::format("failed to create {}", base)));
  }
  if (auto made = make_dir(volume, 0755); !made) {
    if (util::IsErrno(made.error(), EEXIST)) {
      return util::Failf("zarududo {} already exists", Quote(name));
    }
    (void)remove_path(volume);
    return util::Fail(util::Wrap(made.error(), fmt::format("failed to create {}", base)));
  }
  auto fail = [&](util::Error err) -> util::Result<ZarudUdoMeta> {
    (void)remove_path(volume);
    return util::Fail(std::move(err));
  };
  for (const std::string& dir :
       {base, deltaDir(name), workDir(name), mergedDir(name), snapshotsDir(name)}) {
    if (auto made = util::MakeDirs(dir, 0755); !made) {
      return fail(util::Wrap(made.error(), fmt::format("failed to create {}", dir)));
    }
  }

  if (!opts.BaseSeed.empty()) {
    struct stat st {};
    std::optional<util::Error> unusable;
    if (::stat(opts.BaseSeed.c_str(), &st) != 0) {
      unusable = util::SysError("stat", opts.BaseSeed, errno);
    } else if (!S_ISDIR(st.st_mode)) {
      unusable = util::Error(util::ErrnoText(ENOTDIR), nullptr, ENOTDIR);
    }
    if (unusable) {
      return fail(
          util::WrapAs(*unusable, fmt::format("base seed {} is not a readable directory: {}",
                                              Quote(opts.BaseSeed), unusable->message())));
    }
    if (auto copied = copy_tree(opts.BaseSeed, base); !copied) {
      return fail(
          util::Wrap(copied.error(), fmt::format("failed to seed base from {}", opts.BaseSeed)));
    }
  }

  ZarudUdoMeta meta{.Name = std::string(name),
                    .Backend = backend,
                    .BaseRef = opts.BaseSeed,
                    .Persistent = opts.Persistent,
                    .Owner = opts.Owner,
                    .CreatedAt = now()};
  if (auto written = writeMeta(meta); !written) return fail(written.error());
  return meta;
}

util::Result<ZarudUdoMeta> ZarudUdoManager::Load(std::string_view name) {
  TRY(validateName(name));
  auto text = read_meta_file(metaPath(name));
  if (!text) {
    if (util::IsErrno(text.error(), ENOENT)) {
      return util::Failf("zarududo {} not found", Quote(name));
    }
    return util::Fail(text.error());
  }
  auto meta = DecodeZarudUdoMeta(*text);
  if (!meta) {
    return util::Fail(util::WrapAs(meta.error(), fmt::format("corrupt zarududo meta for {}: {}",
                                                             Quote(name), meta.error().message())));
  }
  if (auto recovered = recover_restore(name); !recovered) {
    return util::Fail(util::Wrap(
        recovered.error(),
        fmt::format("failed to recover interrupted restore of zarududo {}", Quote(name))));
  }
  return *meta;
}

util::Result<void> ZarudUdoManager::recover_restore(std::string_view name) {
  const std::string delta = deltaDir(name);
  const std::string old = delta + ".old";
  const std::string staging = delta + ".restore";
  TRY_ASSIGN(const bool has_old, util::PathExists(old));
  TRY_ASSIGN(const bool has_staging, util::PathExists(staging));
  if (!has_old && !has_staging) return {};
  // The layers of a mounted volume are never moved under it.
  if (IsMounted(name)) return {};
  TRY_ASSIGN(const bool has_delta, util::PathExists(delta));
  if (has_old && !has_delta) {
    // Stopped between setting the delta aside and swapping: put it back as it was.
    TRY(rename_path(old, delta));
    return remove_path(staging);
  }
  TRY(remove_path(staging));
  if (has_old) {
    // Stopped after the swap: the restored delta is in place; finish the clean-up.
    TRY(remove_path(old));
    TRY(remove_path(workDir(name)));
    TRY(make_dir(workDir(name), 0755));
  }
  return {};
}

bool ZarudUdoManager::Exists(std::string_view name) const {
  if (!validateName(name)) return false;
  struct stat st {};
  return ::stat(metaPath(name).c_str(), &st) == 0;
}

bool ZarudUdoManager::IsMounted(std::string_view name) const {
  return isPathMounted(mergedDir(name), m_host);
}

util::Result<std::string> ZarudUdoManager::Attach(std::string_view name) {
  TRY(Load(name));
  const std::string merged = mergedDir(name);
  if (!isPathMounted(merged, m_host)) {
    if (auto mounted =
            mountOverlayAt(merged, {baseDir(name)}, deltaDir(name), workDir(name), m_host);
        !mounted) {
      return util::Fail(
          util::Wrap(mounted.error(), fmt::format("failed to attach zarududo {}", Quote(name))));
    }
  }
  return merged;
}

util::Result<void> ZarudUdoManager::Detach(std::string_view name) {
  TRY(validateName(name));
  const std::string merged = mergedDir(name);
  if (isPathMounted(merged, m_host)) TRY(unmountOverlayAt(merged));
  return {};
}

util::Result<std::vector<std::string>> ZarudUdoManager::List() const {
  const std::string volumes = join_path(m_root, "volumes");
  UniqueFd fd(::open(volumes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return util::Fail(util::SysError("open", volumes, errno));
  }
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return util::Fail(util::SysError("open", volumes, errno));
  fd.release();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return util::Fail(util::SysError("readdirent", volumes, err));
      break;
    }
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (is_dir && Exists(entry_name)) names.push_back(entry_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

util::Result<std::string> ZarudUdoManager::Snapshot(std::string_view name, std::string_view id_in) {
  TRY(Load(name));
  if (IsMounted(name)) {
    return util::Failf("zarududo {} is mounted; detach before snapshot", Quote(name));
  }
  const std::string id = id_in.empty() ? snapshot_id_at(now()) : std::string(id_in);
  TRY_WRAP(validateName(id), "invalid snapshot id");
  const std::string snapshot = snapDir(name, id);
  TRY_ASSIGN(const bool exists, util::PathExists(snapshot));
  auto taken = [&] {
    return util::Failf("snapshot {} already exists for zarududo {}", Quote(id), Quote(name));
  };
  if (exists) return taken();
  TRY(util::MakeDirs(snapshotsDir(name), 0755));
  if (auto made = make_dir(snapshot, 0755); !made) {
    if (util::IsErrno(made.error(), EEXIST)) return taken();
    return util::Fail(made.error());
  }
  if (auto copied = copy_tree(deltaDir(name), snapshot + "/delta"); !copied) {
    (void)remove_path(snapshot);
    return util::Fail(util::Wrap(copied.error(), "failed to snapshot delta"));
  }
  return id;
}

util::Result<void> ZarudUdoManager::Restore(std::string_view name, std::string_view id_in) {
  TRY(Load(name));
  if (IsMounted(name)) {
    return util::Failf("zarududo {} is mounted; detach before restore", Quote(name));
  }
  const std::string id(id_in);
  TRY_WRAP(validateName(id), "invalid snapshot id");
  const std::string source = snapDir(name, id) + "/delta";
  TRY_ASSIGN(const bool found, util::PathExists(source));
  if (!found) {
    return util::Failf("snapshot {} not found for zarududo {}", Quote(id), Quote(name));
  }

  const std::string delta = deltaDir(name);
  const std::string staging = delta + ".restore";
  const std::string old = delta + ".old";
  if (auto staged = remove_path(staging).and_then([&] { return copy_tree(source, staging); });
      !staged) {
    (void)remove_path(staging);
    return util::Fail(util::Wrap(staged.error(), "failed to stage restore"));
  }
  reached(RestoreStep::Staged);

  if (auto aside = remove_path(old).and_then([&] { return rename_path(delta, old); }); !aside) {
    (void)remove_path(staging);
    return util::Fail(util::Wrap(aside.error(), "failed to move current delta aside"));
  }
  reached(RestoreStep::DeltaSetAside);

  if (auto swapped = rename_path(staging, delta); !swapped) {
    (void)rename_path(old, delta);
    (void)remove_path(staging);
    return util::Fail(util::Wrap(swapped.error(), "failed to swap restored delta"));
  }
  reached(RestoreStep::Swapped);

  // The old delta goes last: while it is there, the next Load knows that the clean-up after the
  // swap has not finished, and finishes it.
  const std::string work = workDir(name);
  if (auto recreated = remove_path(work).and_then([&] { return make_dir(work, 0755); });
      !recreated) {
    return util::Fail(util::Wrap(recreated.error(), "failed to recreate workdir after restore"));
  }
  reached(RestoreStep::WorkRecreated);
  // The restore has happened; an old delta that cannot go now is removed by the next Load.
  (void)remove_path(old);
  return {};
}

util::Result<void> ZarudUdoManager::Destroy(std::string_view name, bool force) {
  TRY_ASSIGN(const ZarudUdoMeta meta, Load(name));
  if (meta.Persistent && !force) {
    return util::Failf("zarududo {} is persistent; refusing to destroy without force", Quote(name));
  }
  TRY_WRAP(Detach(name), "failed to detach before destroy");

  const std::string volume = volumeDir(name);
  UniqueFd fd(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", volume, errno));
  DIR* dir = ::fdopendir(::dup(fd.get()));
  if (dir == nullptr) return util::Fail(util::SysError("open", volume, errno));
  std::vector<std::string> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != ".." && entry_name != "meta.json") {
      entries.push_back(entry_name);
    }
  }
  ::closedir(dir);
  // Everything but the metadata first: while meta.json is there the volume still exists, so a
  // destroy that fails half-way (a busy mount, say) can be run again.
  for (const std::string& entry : entries) {
    TRY(remove_tree_at(fd.get(), entry, volume + "/" + entry));
  }
  fd.reset();
  return remove_path(volume);
}

}  // namespace tessaline::vorivev
