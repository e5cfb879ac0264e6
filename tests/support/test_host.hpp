// A booted systemd to test container units on: the Debian root that tests/support/test_host.sh
// builds once and caches, booted with systemd-nspawn on a private overlay (so a test run never
// changes the cache), driven from outside with nsenter. The host is stopped when the object goes
// away, and killed with this process if that dies first; nothing of it stays mounted outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::testing {

struct TestHostOptions {
  // Directories or files of this machine bound into the host at the same path.
  std::vector<std::string> bind_ro{};
  std::vector<std::string> bind{};
  // A network namespace of the host's own, with only a loopback interface: bridges, addresses and
  // nftables rules made inside never reach this machine's network.
  bool private_network = false;
  // Building the cached root (first use only) and booting each have this long.
  std::chrono::seconds build_timeout{std::chrono::minutes(20)};
  std::chrono::seconds boot_timeout{std::chrono::minutes(2)};
};

class TestHost {
 public:
  // Builds the cached root if needed, boots it and waits until systemd reports the system up.
  // The error names what is missing or what failed, with the end of the boot log.
  static util::Result<std::unique_ptr<TestHost>> Boot(const TestHostOptions& options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The host's PID 1 as this machine sees it.
  pid_t leader() const { return m_leader; }
  // The host's root directory as this machine sees it (/proc/<leader>/root).
  std::string root() const;
  // The command prefix that runs a program inside every namespace of the host.
  std::vector<std::string> enter() const;

  // Runs `argv` inside the host with a plain environment.
  util::Result<util::ProcessResult> Run(
      const std::vector<std::string>& argv,
      std::chrono::milliseconds timeout = std::chrono::minutes(1));
  // Runs `sh -c script` inside the host.
  util::Result<util::ProcessResult> Shell(
      const std::string& script, std::chrono::milliseconds timeout = std::chrono::minutes(1));
  // Writes a file inside the host (parents made), with exactly `mode`.
  util::Result<void> WriteFile(const std::string& path, const std::string& content,
                               mode_t mode = 0644);

  // Shuts the host down (killed when it takes too long). Idempotent.
  void Stop();
  // What systemd-nspawn and the host's console printed so far.
  std::string boot_log() const;

 private:
  TestHost() = default;

  TempDir m_dir;
  // The launcher shuts the host down when this, its standard input, closes.
  util::UniqueFd m_keepalive;
  pid_t m_launcher = -1;
  pid_t m_leader = -1;
};

}  // namespace tessaline::testing
