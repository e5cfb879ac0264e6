/*
 * Keeps overlay volumes under m_root/volumes/<name>, each holding base, delta, work, merged,
 * snapshots and a meta.json. Create builds that layout exclusively, may seed base, and writes
 * meta.json last. Load reads meta.json and then finishes any interrupted restore. Attach and
 * Detach mount and unmount the overlay on merged. Snapshot copies delta into a hidden staging
 * directory and renames it into place. Restore stages a snapshot's delta, sets the current delta
 * aside as delta.old, swaps, and recreates work; recover_restore reads those names to resume.
 * Below the root, entries are reached through directory descriptors; the overlay is mounted by
 * path.
 */
#include "vorivev/zarududo_manager.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "util/beneath.hpp"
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
// validateName limits names and snapshot ids to at most 128 bytes.
constexpr size_t k_max_name_length = 128;

// A failed system call worded the way the kernel reports it: "rename <from> <to>: <reason>".
util::Error rename_error(const std::string& from, const std::string& to, int err) {
  // For example, "rename /r/x/delta.restore /r/x/delta: <reason>"; writeMeta tells this wording
  // apart by its "rename " prefix.
  return util::Error(fmt::format("rename {} {}: {}", from, to, util::ErrnoText(err)), nullptr, err);
}

// Both names are in the same directory. renameat replaces an existing target but fails onto a
// non-empty directory, which is why callers remove the target or check that it is absent first.
util::Result<void> rename_at(int dir_fd, const char* from, const char* to,
                             const std::string& from_display, const std::string& to_display) {
  if (::renameat(dir_fd, from, dir_fd, to) != 0) {
    return util::Fail(rename_error(from_display, to_display, errno));
  }
  return {};
}

// Removes the entry `name` of `dir_fd`, a whole tree included; nothing there is not an error.
util::Result<void> remove_at(int dir_fd, const std::string& name, const std::string& display) {
  return RemoveTreeAt(dir_fd, name, display);
}

// Reads meta.json relative to the volume descriptor in chunks of up to 16 KiB until end of file.
// The size limit is checked before each append: with 1 MiB minus 100 bytes read, a further
// 200-byte chunk fails. A missing file surfaces as ENOENT, which Load turns into "not found".
util::Result<std::string> read_meta_at(int volume_fd, const std::string& path) {
  // Never follows a link, waits on a FIFO or reads a device put in its place.
  UniqueFd fd(::openat(volume_fd, "meta.json", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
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

// ASCII letters and digits only, not locale-dependent: the only allowed first character, and with
// '.', '_' and '-' the allowed later ones.
bool name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Formats the UTC time as eight digits, a hyphen and six digits. It starts with a digit, so it
// passes validateName. Two snapshots in the same second get the same id, and the second reports
// that it already exists.
std::string snapshot_id_at(const util::Timestamp& time) {
  const time_t seconds = static_cast<time_t>(time.seconds);
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

// An empty root falls back to the default, and the result is cleaned before any path is built from
// it.
ZarudUdoManager::ZarudUdoManager(const std::string& root, OverlayHost host)
    : m_root(util::CleanPath(root.empty() ? std::string(k_default_zarududo_root) : root)),
      m_host(std::move(host)) {}

ZarudUdoManager NewZarudUdoManager(const std::string& root, OverlayHost host) {
  return ZarudUdoManager(root, std::move(host));
}

// For root "/r" and name "v", this gives "/r/volumes/v", and baseDir "/r/volumes/v/base". These
// paths name entries in messages and for the mount; filesystem access goes through descriptors.
std::string ZarudUdoManager::volume_dir(std::string_view name) const {
  return JoinPath(JoinPath(m_root, "volumes"), name);
}
std::string ZarudUdoManager::baseDir(std::string_view name) const {
  return volume_dir(name) + "/base";
}
std::string ZarudUdoManager::deltaDir(std::string_view name) const {
  return volume_dir(name) + "/delta";
}
std::string ZarudUdoManager::workDir(std::string_view name) const {
  return volume_dir(name) + "/work";
}
std::string ZarudUdoManager::mergedDir(std::string_view name) const {
  return volume_dir(name) + "/merged";
}
std::string ZarudUdoManager::metaPath(std::string_view name) const {
  return volume_dir(name) + "/meta.json";
}
std::string ZarudUdoManager::snapshots_dir(std::string_view name) const {
  return volume_dir(name) + "/snapshots";
}
std::string ZarudUdoManager::snapDir(std::string_view name, std::string_view id) const {
  return snapshots_dir(name) + "/" + std::string(id);
}

// Accepts 1 to 128 bytes whose first byte is a letter or digit and whose later bytes may also be
// '.', '_' or '-'. So "a..b" passes, while "", ".x" and ".." fail. Since '/' is never allowed, a
// valid name is a single path component.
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

util::Result<UniqueFd> ZarudUdoManager::open_root() const {
  // The root is the operator's choice, reached however it is configured; everything below it is
  // looked up without following links.
  UniqueFd fd(::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", m_root, errno));
  return fd;
}

util::Result<UniqueFd> ZarudUdoManager::open_volume(std::string_view name) const {
  TRY_ASSIGN(UniqueFd root, open_root());
  return util::OpenDirBeneath(root.get(), "volumes/" + std::string(name), volume_dir(name));
}

util::Result<void> ZarudUdoManager::writeMeta(const ZarudUdoMeta& meta) const {
  // The write runs only when the volume opens; either failure ends up in `written`.
  auto written = open_volume(meta.Name).and_then([&](UniqueFd volume) {
    return util::WriteFileAtomicAt(volume.get(), "meta.json", EncodeZarudUdoMeta(meta), 0644,
                                   metaPath(meta.Name));
  });
  if (written) return {};
  // The rename that puts the new file in place fails as the kernel reports it; everything before
  // it is a failure to write.
  if (written.error().message().starts_with("rename ")) return util::Fail(written.error());
  return util::Fail(util::Wrap(written.error(), "failed to write zarududo meta"));
}

// Order: validate, check the backend, make the root and volumes, refuse an existing name, make the
// volume directory exclusively, make the five subdirectories, seed base if asked, and write
// meta.json last. From the exclusive mkdir on, any failure removes the whole volume through
// `fail`. Until meta.json is written, Exists and List do not report the volume.
util::Result<ZarudUdoMeta> ZarudUdoManager::Create(std::string_view name,
                                                   const ZarudUdoCreateOptions& opts) {
  TRY(validateName(name));
  // An empty backend means the directory backend, the only one accepted.
  const std::string backend =
      opts.Backend.empty() ? std::string(ZarudUdoBackendDirectory) : opts.Backend;
  if (backend != ZarudUdoBackendDirectory) {
    return util::Failf("zarududo backend {} is not available (only {} is implemented)",
                       Quote(backend), Quote(ZarudUdoBackendDirectory));
  }
  const std::string volume = volume_dir(name);
  const std::string base = baseDir(name);
  const std::string volumes_display = JoinPath(m_root, "volumes");
  // The root is made by path; volumes is made beneath the root descriptor.
  auto volumes = util::MakeDirs(m_root, 0755)
                     .and_then([&] { return open_root(); })
                     .and_then([&](UniqueFd root) {
                       return util::MakeDirsBeneath(root.get(), "volumes", 0755, volumes_display);
                     });
  if (!volumes) {
    return util::Fail(util::Wrap(volumes.error(), fmt::format("failed to create {}", base)));
  }
  const std::string entry(name);
  // Gives the plain "already exists" message early; two creations at once are settled by the
  // exclusive mkdir below.
  TRY_ASSIGN(const bool exists, util::EntryExistsAt(volumes->get(), entry, volume));
  if (exists) return util::Failf("zarududo {} already exists", Quote(name));

  // The volume directory is made exclusively: of two creations at once, one finds it taken.
  auto made_volume = util::MakeDirAt(volumes->get(), entry, 0755, volume);
  if (!made_volume) {
    if (util::IsErrno(made_volume.error(), EEXIST)) {
      return util::Failf("zarududo {} already exists", Quote(name));
    }
    // Clean-up after a failure is best effort here and below: the failure is what is reported.
    (void)remove_at(volumes->get(), entry, volume);
    return util::Fail(util::Wrap(made_volume.error(), fmt::format("failed to create {}", base)));
  }
  // Subdirectories and the seed copy are made through this descriptor, so the volume path is not
  // looked up again.
  const UniqueFd volume_fd = std::move(*made_volume);
  auto fail = [&](util::Error err) -> util::Result<ZarudUdoMeta> {
    (void)remove_at(volumes->get(), entry, volume);
    return util::Fail(std::move(err));
  };
  for (const char* dir : {"base", "delta", "work", "merged", "snapshots"}) {
    const std::string shown = volume + "/" + dir;
    if (auto made = util::MakeDirAt(volume_fd.get(), dir, 0755, shown); !made) {
      return fail(util::Wrap(made.error(), fmt::format("failed to create {}", shown)));
    }
  }

  // The seed is looked up by path with links followed and must be a directory. It is copied into
  // "base", which the loop has just made; CopyTreeAt accepts the existing directory as its root
  // and gives it the seed's owner, mode and attributes.
  if (!opts.BaseSeed.empty()) {
    struct stat st {};
    std::optional<util::Error> unusable;
    UniqueFd seed;
    if (::stat(opts.BaseSeed.c_str(), &st) != 0) {
      unusable = util::SysError("stat", opts.BaseSeed, errno);
    } else if (!S_ISDIR(st.st_mode)) {
      // Built by hand so a non-directory seed is worded like the system's ENOTDIR.
      unusable = util::Error(util::ErrnoText(ENOTDIR), nullptr, ENOTDIR);
    } else if (seed.reset(::open(opts.BaseSeed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
               !seed) {
      unusable = util::SysError("open", opts.BaseSeed, errno);
    }
    if (unusable) {
      return fail(
          util::WrapAs(*unusable, fmt::format("base seed {} is not a readable directory: {}",
                                              Quote(opts.BaseSeed), unusable->message())));
    }
    if (auto copied = CopyTreeAt(seed.get(), opts.BaseSeed, volume_fd.get(), "base", base);
        !copied) {
      return fail(
          util::Wrap(copied.error(), fmt::format("failed to seed base from {}", opts.BaseSeed)));
    }
  }

  // BaseRef records the seed path as given, empty when there was none.
  ZarudUdoMeta meta{.Name = std::string(name),
                    .Backend = backend,
                    .BaseRef = opts.BaseSeed,
                    .Persistent = opts.Persistent,
                    .Owner = opts.Owner,
                    .CreatedAt = now()};
  if (auto written = writeMeta(meta); !written) return fail(written.error());
  return meta;
}

// Every caller that starts with Load (Attach, Snapshot, Restore, Destroy) first gets any
// interrupted restore finished. A missing volume or meta.json gives "not found", an undecodable
// file gives "corrupt", and a failed recovery fails the Load even when the metadata is good.
util::Result<ZarudUdoMeta> ZarudUdoManager::Load(std::string_view name) {
  TRY(validateName(name));
  auto text = open_volume(name).and_then(
      [&](UniqueFd volume) { return read_meta_at(volume.get(), metaPath(name)); });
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

// Reads the state from the leftover names: neither delta.old nor delta.restore means nothing to
// do. delta.old without delta means the restore stopped before the swap, so the old delta goes
// back. Otherwise any staging copy is discarded; if delta.old also remains, the swap happened, so
// the old delta is removed and work is remade. After Staged only delta.restore exists; after
// DeltaSetAside the first branch applies; after Swapped the second.
util::Result<void> ZarudUdoManager::recover_restore(std::string_view name) {
  TRY_ASSIGN(const UniqueFd volume, open_volume(name));
  const int fd = volume.get();
  const std::string delta = deltaDir(name);
  const std::string old = delta + ".old";
  const std::string staging = delta + ".restore";
  TRY_ASSIGN(const bool has_old, util::EntryExistsAt(fd, "delta.old", old));
  TRY_ASSIGN(const bool has_staging, util::EntryExistsAt(fd, "delta.restore", staging));
  if (!has_old && !has_staging) return {};
  // The layers of a mounted volume are never moved under it.
  if (IsMounted(name)) return {};
  TRY_ASSIGN(const bool has_delta, util::EntryExistsAt(fd, "delta", delta));
  if (has_old && !has_delta) {
    // Stopped between setting the delta aside and swapping: put it back as it was.
    TRY(rename_at(fd, "delta.old", "delta", old, delta));
    return remove_at(fd, "delta.restore", staging);
  }
  TRY(remove_at(fd, "delta.restore", staging));
  if (has_old) {
    // Stopped after the swap: the restored delta is in place; finish the clean-up.
    TRY(remove_at(fd, "delta.old", old));
    // Emptied by removing and remaking it, as Restore does after its swap.
    TRY(remove_at(fd, "work", workDir(name)));
    TRY(util::MakeDirAt(fd, "work", 0755, workDir(name)));
  }
  return {};
}

// True only for a valid name whose volume opens beneath the root and holds a regular meta.json,
// not a link to one. Any error counts as false.
bool ZarudUdoManager::Exists(std::string_view name) const {
  if (!validateName(name)) return false;
  auto volume = open_volume(name);
  if (!volume) return false;
  struct stat st {};
  return ::fstatat(volume->get(), "meta.json", &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

bool ZarudUdoManager::IsMounted(std::string_view name) const {
  return isPathMounted(mergedDir(name), m_host);
}

util::Result<void> ZarudUdoManager::check_layers(std::string_view name) const {
  // The overlay is mounted by path; each layer must be a directory of the volume itself, never a
  // link leading somewhere else.
  TRY_ASSIGN(const UniqueFd volume, open_volume(name));
  for (const char* dir : {"base", "delta", "work", "merged"}) {
    // Opened only to check and dropped at once; any failure other than ENOENT stops the mount.
    auto layer = util::OpenDirBeneath(volume.get(), dir, volume_dir(name) + "/" + dir);
    // A missing layer is left for the mount to report.
    if (!layer && !util::IsErrno(layer.error(), ENOENT)) return util::Fail(layer.error());
  }
  return {};
}

// Mounts only when merged is not already a mount point, so attaching twice returns the same path
// without remounting. base is the single lower layer.
util::Result<std::string> ZarudUdoManager::Attach(std::string_view name) {
  TRY(Load(name));
  const std::string merged = mergedDir(name);
  if (!isPathMounted(merged, m_host)) {
    if (auto mounted = check_layers(name).and_then([&] {
          return mountOverlayAt(merged, {baseDir(name)}, deltaDir(name), workDir(name), m_host);
        });
        !mounted) {
      return util::Fail(
          util::Wrap(mounted.error(), fmt::format("failed to attach zarududo {}", Quote(name))));
    }
  }
  return merged;
}

// Does not Load, so it also works for a volume whose meta.json is gone. An unmounted volume is a
// success.
util::Result<void> ZarudUdoManager::Detach(std::string_view name) {
  TRY(validateName(name));
  const std::string merged = mergedDir(name);
  if (isPathMounted(merged, m_host)) {
    TRY(check_layers(name));
    TRY(unmountOverlayAt(merged));
  }
  return {};
}

// A missing root or volumes directory gives an empty list. An entry is listed only when it is a
// directory and Exists holds, so half-created volumes and invalid names are left out. The result
// is sorted.
util::Result<std::vector<std::string>> ZarudUdoManager::List() const {
  const std::string volumes = JoinPath(m_root, "volumes");
  auto root = open_root();
  if (!root) {
    if (util::IsErrno(root.error(), ENOENT)) return std::vector<std::string>{};
    if (util::IsErrno(root.error(), ENOTDIR)) {
      return util::Fail(util::SysError("open", volumes, ENOTDIR));
    }
    return util::Fail(root.error());
  }
  auto opened = util::OpenDirBeneath(root->get(), "volumes", volumes);
  if (!opened) {
    if (util::IsErrno(opened.error(), ENOENT)) return std::vector<std::string>{};
    return util::Fail(opened.error());
  }
  UniqueFd fd = std::move(*opened);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return util::Fail(util::SysError("open", volumes, errno));
  // On success the DIR stream owns the descriptor, and closedir closes it; releasing prevents a
  // second close.
  fd.release();
  std::vector<std::string> names;
  for (;;) {
    // Reset so that a null return with errno still 0 means end of directory rather than a read
    // error.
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
    // Some file systems leave d_type unknown; fstatat without following a link decides instead.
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

// Refuses while mounted. The id defaults to the UTC time and is checked like a name. A leftover
// staging directory is removed, delta is copied into a fresh one as "delta", and the result is
// renamed to the id.
util::Result<std::string> ZarudUdoManager::Snapshot(std::string_view name, std::string_view id_in) {
  TRY(Load(name));
  if (IsMounted(name)) {
    return util::Failf("zarududo {} is mounted; detach before snapshot", Quote(name));
  }
  const std::string id = id_in.empty() ? snapshot_id_at(now()) : std::string(id_in);
  TRY_WRAP(validateName(id), "invalid snapshot id");
  const std::string snapshot = snapDir(name, id);
  TRY_ASSIGN(const UniqueFd volume, open_volume(name));
  TRY_ASSIGN(const UniqueFd snapshots,
             util::MakeDirsBeneath(volume.get(), "snapshots", 0755, snapshots_dir(name)));
  TRY_ASSIGN(const bool exists, util::EntryExistsAt(snapshots.get(), id, snapshot));
  auto taken = [&] {
    return util::Failf("snapshot {} already exists for zarududo {}", Quote(id), Quote(name));
  };
  if (exists) return taken();
  // The copy is made under a name no snapshot can have and renamed into place when complete, so
  // that a snapshot interrupted half-way is never taken for a whole one; the next snapshot of the
  // same id removes what it left.
  const std::string staging_name = "." + id + ".partial";
  const std::string staging = snapshots_dir(name) + "/" + staging_name;
  auto staged =
      remove_at(snapshots.get(), staging_name, staging)
          .and_then([&] { return util::MakeDirAt(snapshots.get(), staging_name, 0755, staging); })
          .and_then([&](UniqueFd made) {
            return util::OpenDirBeneath(volume.get(), "delta", deltaDir(name))
                .and_then([&](UniqueFd delta) {
                  // Errors name the snapshot being taken.
                  return CopyTreeAt(delta.get(), deltaDir(name), made.get(), "delta",
                                    snapshot + "/delta");
                });
          });
  if (!staged) {
    (void)remove_at(snapshots.get(), staging_name, staging);
    return util::Fail(util::Wrap(staged.error(), "failed to snapshot delta"));
  }
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a snapshot that
  // appeared since the check, and that case reports "already exists".
  if (::renameat2(snapshots.get(), staging_name.c_str(), snapshots.get(), id.c_str(),
                  RENAME_NOREPLACE) != 0) {
    const int err = errno;
    (void)remove_at(snapshots.get(), staging_name, staging);
    if (err == EEXIST) return taken();
    return util::Fail(rename_error(staging, snapshot, err));
  }
  return id;
}

// Refuses while mounted. It copies the snapshot's delta to delta.restore, renames delta to
// delta.old, renames delta.restore to delta, remakes work, and then removes delta.old. reached
// marks each completed step; the names left after any step are what recover_restore reads.
util::Result<void> ZarudUdoManager::Restore(std::string_view name, std::string_view id_in) {
  TRY(Load(name));
  if (IsMounted(name)) {
    return util::Failf("zarududo {} is mounted; detach before restore", Quote(name));
  }
  const std::string id(id_in);
  TRY_WRAP(validateName(id), "invalid snapshot id");
  const std::string source_path = snapDir(name, id) + "/delta";
  TRY_ASSIGN(const UniqueFd volume, open_volume(name));
  const int fd = volume.get();
  // The id passed validateName, so it is a single component under snapshots.
  auto source = util::OpenDirBeneath(fd, "snapshots/" + id + "/delta", source_path);
  if (!source) {
    if (util::IsErrno(source.error(), ENOENT)) {
      return util::Failf("snapshot {} not found for zarududo {}", Quote(id), Quote(name));
    }
    return util::Fail(source.error());
  }

  const std::string delta = deltaDir(name);
  const std::string staging = delta + ".restore";
  const std::string old = delta + ".old";
  // A staging copy left by an earlier attempt is removed before CopyTreeAt makes delta.restore
  // anew.
  if (auto staged = remove_at(fd, "delta.restore", staging).and_then([&] {
        return CopyTreeAt(source->get(), source_path, fd, "delta.restore", staging);
      });
      !staged) {
    (void)remove_at(fd, "delta.restore", staging);
    return util::Fail(util::Wrap(staged.error(), "failed to stage restore"));
  }
  reached(RestoreStep::Staged);

  // Any earlier delta.old is removed first, since renaming delta onto a non-empty delta.old would
  // fail.
  if (auto aside = remove_at(fd, "delta.old", old).and_then([&] {
        return rename_at(fd, "delta", "delta.old", delta, old);
      });
      !aside) {
    (void)remove_at(fd, "delta.restore", staging);
    return util::Fail(util::Wrap(aside.error(), "failed to move current delta aside"));
  }
  reached(RestoreStep::DeltaSetAside);

  if (auto swapped = rename_at(fd, "delta.restore", "delta", staging, delta); !swapped) {
    // Put back now if possible; otherwise the next Load moves the delta set aside back.
    (void)rename_at(fd, "delta.old", "delta", old, delta);
    (void)remove_at(fd, "delta.restore", staging);
    return util::Fail(util::Wrap(swapped.error(), "failed to swap restored delta"));
  }
  reached(RestoreStep::Swapped);

  // The old delta goes last: while it is there, the next Load knows that the clean-up after the
  // swap has not finished, and finishes it.
  const std::string work = workDir(name);
  // If this fails, delta.old stays beside the new delta, and the next Load removes it and remakes
  // work.
  if (auto recreated = remove_at(fd, "work", work).and_then([&] {
        // Drops the new descriptor so the result matches Result<void>.
        return util::MakeDirAt(fd, "work", 0755, work).transform([](UniqueFd) {});
      });
      !recreated) {
    return util::Fail(util::Wrap(recreated.error(), "failed to recreate workdir after restore"));
  }
  reached(RestoreStep::WorkRecreated);
  // The restore has happened; an old delta that cannot go now is removed by the next Load.
  (void)remove_at(fd, "delta.old", old);
  return {};
}

// Persistent volumes need `force`. The overlay is detached first. Every entry except meta.json is
// then removed beneath the volume descriptor, and finally the volume directory with meta.json.
util::Result<void> ZarudUdoManager::Destroy(std::string_view name, bool force) {
  TRY_ASSIGN(const ZarudUdoMeta meta, Load(name));
  if (meta.Persistent && !force) {
    return util::Failf("zarududo {} is persistent; refusing to destroy without force", Quote(name));
  }
  TRY_WRAP(Detach(name), "failed to detach before destroy");

  const std::string volume = volume_dir(name);
  TRY_ASSIGN(const UniqueFd root, open_root());
  TRY_ASSIGN(const UniqueFd volumes,
             util::OpenDirBeneath(root.get(), "volumes", JoinPath(m_root, "volumes")));
  TRY_ASSIGN(UniqueFd fd, util::OpenDirBeneath(volumes.get(), name, volume));
  // The duplicate is owned by the stream and closed by closedir, leaving `fd` open for
  // RemoveTreeAt.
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
    TRY(RemoveTreeAt(fd.get(), entry, volume + "/" + entry));
  }
  fd.reset();
  // Removes the volume entry with what remains in it, meta.json included.
  return remove_at(volumes.get(), std::string(name), volume);
}

}  // namespace tessaline::vorivev
