// ZarudUdo volumes: named, persistent, writable volumes on one host, each an overlay of a
// read-only base (optionally seeded from a directory tree), a writable delta that receives every
// change, and the merged view that workloads use. The delta can be snapshotted and restored while
// the volume is detached.
//
// Everything lives under root/volumes/<name>: base, delta, work (the overlay's work directory),
// merged (the mount point), snapshots/<id>/delta and meta.json. Whether a volume is mounted is not
// stored; the mount table is asked each time. Volumes are not locked: each command is one process.
// Below the root nothing is reached through a symbolic link: a link put in place of any of these
// directories or files makes the command fail rather than write, rename or remove elsewhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/time.hpp"
#include "util/unique_fd.hpp"
#include "vorivev/overlay_mount.hpp"
#include "vorivev/zarududo_meta.hpp"

namespace tessaline::vorivev {

inline constexpr std::string_view k_default_zarududo_root = "/var/corvane/zarududo";
// Volume names and snapshot IDs.
inline constexpr std::string_view k_zarududo_name_pattern = "^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$";

struct ZarudUdoCreateOptions {
  // Empty means "directory", the only backend.
  std::string Backend;
  // A directory whose tree becomes the base; empty for an empty base.
  std::string BaseSeed;
  bool Persistent = false;
  std::string Owner;
};

// The points of a restore between which it may be interrupted, in order.
enum class RestoreStep {
  Staged,         // the snapshot is copied to delta.restore
  DeltaSetAside,  // delta is renamed to delta.old
  Swapped,        // delta.restore is renamed to delta
  WorkRecreated,  // the work directory is empty; delta.old is removed next
};

class ZarudUdoManager {
 public:
  // `root` is cleaned lexically; empty means the default root.
  explicit ZarudUdoManager(const std::string& root, OverlayHost host = {});

  // Creates the volume detached, with its base seeded from opts.BaseSeed when given. Every
  // failure after the existence check removes the volume's directory.
  util::Result<ZarudUdoMeta> Create(std::string_view name, const ZarudUdoCreateOptions& opts);
  // The volume's metadata. A restore that was interrupted is first finished or undone (see
  // Restore), unless the volume is mounted.
  util::Result<ZarudUdoMeta> Load(std::string_view name);
  bool Exists(std::string_view name) const;
  bool IsMounted(std::string_view name) const;
  // Mounts the merged view unless it is mounted already; returns its path either way.
  util::Result<std::string> Attach(std::string_view name);
  // Unmounts the merged view when it is mounted; the volume need not exist.
  util::Result<void> Detach(std::string_view name);
  // The names of every volume, sorted.
  util::Result<std::vector<std::string>> List() const;
  // Copies the delta to snapshots/<id>/delta; an empty id becomes the UTC time as
  // YYYYMMDD-hhmmss. Returns the id.
  util::Result<std::string> Snapshot(std::string_view name, std::string_view id);
  // Replaces the delta with a copy of the snapshot's delta and empties the work directory. The
  // current delta stays unless the swap succeeds. Interrupted, the next Load undoes a restore that
  // had not swapped yet and finishes one that had.
  util::Result<void> Restore(std::string_view name, std::string_view id);
  // Unmounts the volume when needed and removes it with its snapshots. A persistent volume needs
  // `force`. meta.json goes last, so a removal that fails half-way can be run again.
  util::Result<void> Destroy(std::string_view name, bool force);

  const std::string& root() const { return m_root; }
  std::string volume_dir(std::string_view name) const;
  std::string baseDir(std::string_view name) const;
  std::string deltaDir(std::string_view name) const;
  std::string workDir(std::string_view name) const;
  std::string mergedDir(std::string_view name) const;
  std::string metaPath(std::string_view name) const;
  std::string snapshots_dir(std::string_view name) const;
  std::string snapDir(std::string_view name, std::string_view id) const;

  // "invalid zarududo name %q: must match <pattern>".
  static util::Result<void> validateName(std::string_view name);
  // meta.json, written beside itself and renamed into place, mode 0644.
  util::Result<void> writeMeta(const ZarudUdoMeta& meta) const;

  // The current time; replaced in tests.
  std::function<util::Timestamp()> now = [] { return util::Timestamp::now(); };
  // Called as a restore passes each step; tests end the process there to see what the next Load
  // makes of it.
  std::function<void(RestoreStep)> restore_step{};

 private:
  util::Result<void> recover_restore(std::string_view name);
  util::Result<util::UniqueFd> open_root() const;
  // volumes/<name>, reached below the root without following links.
  util::Result<util::UniqueFd> open_volume(std::string_view name) const;
  // Every layer of the overlay is a directory of the volume itself.
  util::Result<void> check_layers(std::string_view name) const;
  void reached(RestoreStep step) const {
    if (restore_step) restore_step(step);
  }

  std::string m_root;
  OverlayHost m_host;
};

ZarudUdoManager NewZarudUdoManager(const std::string& root, OverlayHost host = {});

}  // namespace tessaline::vorivev
