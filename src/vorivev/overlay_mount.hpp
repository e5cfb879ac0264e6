// Overlay mounts of ZarudUdo volumes: mounting (the system call, then the external mount program
// as a fallback), unmounting (normally, then lazily), and whether a path is a mount point now.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::vorivev {

// What the overlay helpers use of the host.
struct OverlayHost {
  // Run when the mount system call fails; a name without "/" is looked up in PATH.
  std::string mount_program = "mount";
  // The mount table of this process's mount namespace.
  std::string proc_mounts = "/proc/mounts";
  std::chrono::milliseconds mount_timeout = std::chrono::minutes(1);
  // Stands in for mount(2) when set; it returns 0 or sets errno and returns -1.
  std::function<int(const char* source, const char* target, const char* type, unsigned long flags,
                    const void* data)>
      mount_syscall{};
};

// Mounts an overlay at `merged` with `lowers` (topmost first), `upper` and `work`. When the
// system call fails the external program runs as `mount -t overlay overlay -o <options> <merged>`;
// when that fails too: "overlay mount failed: syscall=<errno text>, cmd=<program failure>".
util::Result<void> mountOverlayAt(const std::string& merged, const std::vector<std::string>& lowers,
                                  const std::string& upper, const std::string& work,
                                  const OverlayHost& host = {});

// The mount options: "lowerdir=<lowers joined by :>,upperdir=<upper>,workdir=<work>", with every
// "\", "," and ":" inside a path escaped by a backslash, as overlayfs reads them.
std::string OverlayMountOptions(const std::vector<std::string>& lowers, const std::string& upper,
                                const std::string& work);

// Unmounts `merged`; when that fails, detaches it lazily (MNT_DETACH); when that fails too:
// "unmount failed: <errno text>".
util::Result<void> unmountOverlayAt(const std::string& merged);

// Whether `path` (or the directory it resolves to) is a mount point in the mount table. An
// unreadable table counts as no mount.
bool isPathMounted(const std::string& path, const OverlayHost& host = {});

// The mount point of every line of a mount table, with the kernel's octal escapes (\040 for a
// space, \011, \012, \134) decoded.
std::vector<std::string> MountPoints(std::string_view table);

}  // namespace tessaline::vorivev
