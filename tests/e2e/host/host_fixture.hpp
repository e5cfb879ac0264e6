// What the end-to-end tests on a booted systemd share: one test host per test binary (booted on
// first use, with the statically linked program bound in when TESSALINE_STATIC_BINARY names one)
// and runtime manager options that drive the host's own systemctl and journalctl from outside.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "../container_image.hpp"
#include "runtime/manager.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

namespace tessaline::testing {

// Options that bind this build's program (and what it needs) into a host, for ProgramInHost.
TestHostOptions ProgramHostOptions();

// The booted host, or null with the reason in `error`; the boot is tried once per process.
TestHost* SharedTestHost(std::string& error);

// The directory of this machine that the host sees as its /tmp/.X11-unix: an X server started
// outside with its socket directory bound there serves the host's display.
std::string HostX11SocketDir();

// The statically linked program as the host sees it (same path as outside), or "" when the
// environment names none.
std::string StaticBinaryInHost();

// The command that runs this build's program inside the host: the statically linked program when
// TESSALINE_STATIC_BINARY names one, otherwise the built program through this machine's own
// dynamic loader and libraries (bound into the host read-only).
std::vector<std::string> ProgramInHost();

// Manager options for `host`: systemctl and journalctl run inside it through wrappers written to
// `dir` (systemctl also records each call, one line of arguments, in `calls`), its unit and reload
// directories, a PM QoS stand-in file, and `out` for printed text.
runtime::ManagerOptions HostManagerOptions(TestHost& host, TempDir& dir, const std::string& calls,
                                           std::ostream* out);

// What a run of the program inside the host gave.
struct HostRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The cases of one node inside the shared host: before each, the node's configuration
// (NodeConfig), a trust policy that admits images sealed with `m_key`, and the host's static
// busybox in `m_busybox` for images; after each, every container unit stopped and removed with
// the node's directories.
class NodeOnHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The node's config.yaml; by default only the log file.
  virtual std::string NodeConfig() const;
  // Puts `image` into the host's manifest store and CAS as pull would.
  void store(const ContainerImage& image);
  // The program inside the host, with `env` added to its environment when given.
  HostRun run(const std::vector<std::string>& args);
  HostRun run(const std::vector<std::string>& env, const std::vector<std::string>& args);
  // What a shell script inside the host printed, or the reason it could not run.
  std::string host_says(const std::string& script);

  static inline std::string s_error;
  TestHost* m_host = nullptr;
  std::string m_busybox;
  TestKey m_key = TestKey::Generate(KeyType::ed25519);
};

}  // namespace tessaline::testing
