// The program's only way of acting on systemd for a container: start (reloading unit files only
// when the container's unit changed), stop, restart, status, journal, is-active and the list of
// container units, all through systemctl and journalctl run as child processes without a shell.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/container_info.hpp"
#include "util/error.hpp"

namespace tessaline::runtime {

struct ManagerOptions {
  std::string systemctlPath = "/usr/bin/systemctl";
  std::string journalctlPath = "/usr/bin/journalctl";
  // Where the unit files lie (the unit generator writes them here).
  std::string unitDir = "/etc/systemd/system";
  // The reload markers: <reloadDir>/<unit name>.hash holds the SHA-256 of the unit file as
  // systemd last loaded it. On the run-time file system, so they go away at reboot.
  std::string reloadDir = "/run/tessaline/reload";
  // Zero CPU wake-up latency is requested for the duration of Start.
  bool pmQosEnabled = true;
  std::string pmQosDevice = "/dev/cpu_dma_latency";
  // Where Logs without follow writes the journal text; standard output when null.
  std::ostream* output = nullptr;
};

// What `systemctl status` said, and its run error (systemctl reports a stopped unit with a
// non-zero status, so callers show the text either way).
struct StatusResult {
  std::string Text;
  std::optional<util::Error> Err;
};

class Manager {
 public:
  explicit Manager(ManagerOptions options = {});

  // Smart daemon-reload for the unit, then `systemctl start`. Errors: "failed to reload
  // systemd: ...", "failed to start container: <output>: exit status N", the latter followed by
  // "Last lines of the journal of <unit>:" and those lines, each indented and escaped.
  util::Result<void> Start(const std::string& manifestID);
  // "failed to stop container: <output>: ..."
  util::Result<void> Stop(const std::string& manifestID);
  // Always a plain daemon-reload, then `systemctl restart`. Errors: "failed to reload systemd:
  // ...", "failed to restart container: <output>: ...".
  util::Result<void> Restart(const std::string& manifestID);
  // `systemctl status <unit> --no-pager`, standard output and error together.
  StatusResult Status(const std::string& manifestID);
  // Whether `systemctl is-active` says exactly "active"; false for any failure.
  bool IsRunning(const std::string& manifestID);
  // The unit's journal; the last `lines` lines when above 0. With `follow`, journalctl writes
  // to this program's own outputs until it ends; otherwise its text goes to `output` followed by
  // a line break ("failed to get logs: ..." when it fails).
  util::Result<void> Logs(const std::string& manifestID, int lines, bool follow);
  // Every container unit systemd knows, loaded or not; an empty list when systemctl fails.
  util::Result<std::vector<ContainerInfo>> ListContainers();

  const ManagerOptions& options() const { return m_options; }

 private:
  // How many lines of the journal a failed start shows.
  static constexpr size_t k_journal_tail_lines = 8;

  util::Result<void> smart_daemon_reload(const std::string& unitName);
  // `failure` with the last lines of `unit`'s journal below its message (as it is when there are
  // none).
  util::Error with_journal_tail(util::Error failure, const std::string& unit);
  util::Result<void> daemon_reload();
  void record_hash(const std::string& unitName, const std::string& hash);

  ManagerOptions m_options;
  // Unit file name -> hash of the file as this manager last had systemd load it.
  std::map<std::string, std::string> m_unitHashes;
  // Shared for lookups, exclusive for updates; never held while a child runs.
  std::shared_mutex m_hashMu;
};

// A manager with the default paths.
Manager NewManager();

}  // namespace tessaline::runtime
