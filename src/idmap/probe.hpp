// The steps of one probe, exposed for the package's own tests.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "idmap/decide.hpp"
#include "util/error.hpp"

namespace tessaline::idmap {

// "dev:<device number>" of the file system holding `path` (links followed), or "path:<path>"
// when it cannot be examined.
std::string cacheKeyFor(const std::string& path);

// Runs one probe container beside `rootfs`. Every failure is false.
bool probeSupported(const std::string& rootfs, const ProbeSettings& settings);

// The verdict for a probe whose systemd-nspawn exited non-zero, from what it wrote to standard
// error: a mapping failure is false; a container that got as far as executing the program is true.
bool ProbeFailureMeansSupported(std::string_view error_text);

// A probe root: a fresh ".idmap-probe-*" directory removed with everything below it when the
// object goes away.
class ProbeRootfs {
 public:
  ProbeRootfs() = default;
  explicit ProbeRootfs(std::string path) : m_path(std::move(path)) {}
  ~ProbeRootfs() { cleanup(); }
  ProbeRootfs(ProbeRootfs&& other) noexcept : m_path(std::move(other.m_path)) {
    other.m_path.clear();
  }
  ProbeRootfs& operator=(ProbeRootfs&& other) noexcept;
  ProbeRootfs(const ProbeRootfs&) = delete;
  ProbeRootfs& operator=(const ProbeRootfs&) = delete;

  const std::string& path() const { return m_path; }
  // Removes the directory now (idempotent).
  void cleanup();

 private:
  std::string m_path;
};

// Makes the probe root in the directory that holds `rootfs`: bin/true (and usr/bin/true) copied
// from findTrueBinary, everything owned by 0:0. Nothing is left behind on failure.
util::Result<ProbeRootfs> makeProbeRootfs(const std::string& rootfs, const ProbeSettings& settings);

// The program to copy in as /bin/true, or empty when there is none.
std::string findTrueBinary(const ProbeSettings& settings);

// False when the file is not a readable ELF file, names a program interpreter or has a
// ".dynamic" section.
bool isStaticELF(const std::string& path);
// The same test on the file's bytes.
bool IsStaticELFImage(std::string_view bytes);

// Writes the whole content of `source` to `destination` with exactly `mode`.
util::Result<void> copyFile(const std::string& source, const std::string& destination, mode_t mode);

}  // namespace tessaline::idmap
