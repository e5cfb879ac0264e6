// The start handler of an instance: read its spec, check its manifest, install its Landlock
// policy, drop bounding-set capabilities, resolve its volumes, check manifest and root file system
// once more and replace this process with the container. Every failure before the exec ends the
// run with a line on standard error, an error-level log event and an exit status: 64 for a usage
// error, 78 for a configuration error (spec, verification, policy, volumes), 73 for a failure to
// set up or start the container.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/environment.hpp"
#include "config/trust_policy.hpp"
#include "instance/instance_spec.hpp"
#include "landlock/apply.hpp"
#include "logging/logger.hpp"
#include "mount/volume.hpp"
#include "runner/capability_drops.hpp"
#include "runner/exec_argv.hpp"
#include "runner/run_policy.hpp"

namespace tessaline::runner {

inline constexpr int k_exit_usage = 64;
inline constexpr int k_exit_config = 78;
inline constexpr int k_exit_cant_create = 73;

// The command line of `run`.
struct RunFlags {
  std::string name;
  bool systemd = false;
  std::string network;
  std::string policy;
  std::vector<std::string> exec;
  std::string spec_dir = instance::k_default_spec_dir;
  bool no_apply_landlock = false;
};

// Replaces the process image; returns the errno of a failed execve(2).
using ExecFunction =
    std::function<int(const std::string& path, const std::vector<std::string>& argv)>;
int ExecProgram(const std::string& path, const std::vector<std::string>& argv);

// What the run reads and calls besides its flags; every host path and kernel interface has the
// real default.
struct RunHost {
  const config::Config* config = nullptr;
  const config::TrustPolicy* trust_policy = nullptr;
  // The process logger; null: records are dropped.
  const logging::Logger* logger = nullptr;
  std::ostream* err = nullptr;  // null: std::cerr
  config::EnvLookup environment = config::ProcessEnvironment();
  PolicyDirectories policy_dirs{};
  std::string vorivev_base = k_default_vorivev_base;
  CapbsetDrop capbset_drop = prctlCapbsetDrop;
  landlock::ApplyOptions landlock{};
  std::function<std::string(const std::string& rootfs)> ownership;  // empty: the idmap probe
  unsigned rootfs_threads = 0;
  ExecFunction exec = ExecProgram;
};

// No VOLUMES: none. Otherwise parsed ("parse VOLUMES: <cause>"), checked as a set ("validate
// volumes: <cause>") and each source checked on the host in order ("volume[<i>] source check:
// <cause>").
util::Result<std::vector<mount::Volume>> resolveVolumes(const instance::InstanceSpec& spec);

// Runs the sequence. On success the process has become the container and this does not return
// (unless `host.exec` is a stand-in that returns 0, which gives 0); otherwise it returns the
// exit status, its line already written and its event logged.
int runInstance(const RunFlags& flags, const RunHost& host);

}  // namespace tessaline::runner
