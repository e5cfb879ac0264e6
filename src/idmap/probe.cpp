/*
 * Runs one throw-away systemd-nspawn container on an ID-mapped root and turns its outcome into yes
 * or no. run_probe finds the program, builds a probe root beside the real one, runs /bin/true in
 * it under a timeout, and reads standard error when the exit is non-zero.
 */
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "idmap/probe.hpp"
#include "util/process.hpp"

namespace tessaline::idmap {
namespace {

// systemd-nspawn's words for an ID-mapped mount that could not be made.
constexpr std::array<std::string_view, 5> k_mapping_failures{
    "UID mapping not supported", "ID mapped mounts are apparently not available",
    "Failed to receive mount namespace fd", "id-mapped", "idmapped"};
// Words of a container that got as far as executing its program: the mapping itself worked.
constexpr std::array<std::string_view, 2> k_reached_exec{"execv(", "No such file or directory"};

bool contains_any(std::string_view text, const auto& phrases) {
  for (std::string_view phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool run_probe(const std::string& rootfs, const ProbeSettings& settings) {
  auto nspawn = util::LookPath(settings.nspawn_program);
  if (!nspawn) return false;
  // The probe root is removed when `probe` leaves scope, which is after the container has
  // returned.
  auto probe = makeProbeRootfs(rootfs, settings);
  if (!probe) return false;

  util::ProcessOptions options;
  options.argv = {*nspawn,
                  "-q",
                  "--register=no",
                  "--machine=tessaline-idmap-probe",
                  "--directory=" + probe->path(),
                  "--as-pid2",
                  "--private-users=pick",
                  "--private-users-ownership=map",
                  "--private-network",
                  "/bin/true"};
  options.timeout = settings.timeout;
  auto result = util::RunProcess(options);
  // A run that could not start, or was killed at the timeout, counts as no mapping.
  if (!result || result->timed_out) return false;
  if (result->success()) return true;
  return ProbeFailureMeansSupported(result->stderr_data);
}

}  // namespace

std::string cacheKeyFor(const std::string& path) {
  struct stat st {};
  // A path with a NUL would be cut short by c_str, so it is keyed by its text instead; roots on
  // one device share a key and so share one probe.
  if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) {
    return "dev:" + std::to_string(static_cast<unsigned long long>(st.st_dev));
  }
  return "path:" + path;
}

bool ProbeFailureMeansSupported(std::string_view error_text) {
  // Mapping failures are checked first, so text holding both kinds of words, such as "idmapped"
  // and "execv(", means not supported.
  if (contains_any(error_text, k_mapping_failures)) return false;
  return contains_any(error_text, k_reached_exec);
}

bool probeSupported(const std::string& rootfs, const ProbeSettings& settings) {
  try {
    return run_probe(rootfs, settings);
  } catch (...) {
    // Out of memory or a library fault: no answer is "not supported".
    return false;
  }
}

}  // namespace tessaline::idmap
