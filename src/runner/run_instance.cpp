/*
 * Carries one container run from its flags to the exec. The steps in order are: check the instance
 * name, load the instance file, verify the manifest, resolve and apply the Landlock policy, drop
 * capabilities, resolve volumes, verify the manifest and root file system again, then build, look
 * up and execute the argv. Run holds the flags, host, logger, error stream and notify socket, and
 * reports each stage as a systemd status when --systemd is set. Each failure becomes a line on the
 * error stream, a logged event and an exit status. The host supplies the exec and capability-drop
 * functions and the Landlock settings.
 */
#include "runner/run_instance.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "idmap/decide.hpp"
#include "landlock/policy_resolution.hpp"
#include "mount/volume_spec.hpp"
#include "runner/pre_exec_verify.hpp"
#include "runner/sd_notify.hpp"
#include "util/c_string.hpp"
#include "util/process.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"
#include "verify/enforcement_context.hpp"

namespace tessaline::runner {
namespace {

// One run: the flags, the host, where notifications go, and how a failure ends.
class Run {
 public:
  // Without a host logger, events are discarded; without a host stream, errors go to standard
  // error.
  Run(const RunFlags& flags, const RunHost& host)
      : m_flags(flags),
        m_host(host),
        m_logger(host.logger != nullptr ? *host.logger : logging::NewDiscard()),
        m_err(host.err != nullptr ? *host.err : std::cerr) {
    if (flags.systemd) {
      // The socket is read only with --systemd; otherwise it stays empty.
      if (auto socket = host.environment("NOTIFY_SOCKET")) m_notify_socket = *socket;
    }
  }

  int execute();

 private:
  // The text carries the instance name, which must not add a line of its own to the datagram.
  // Once Landlock degraded, every later status says so too: systemd shows the last one.
  void status(const std::string& text) const {
    if (!m_flags.systemd) return;
    std::string line = "STATUS=" + NotifyValue(text);
    if (m_degraded) line += " (landlock DEGRADED)";
    sdNotify(m_notify_socket, line);
  }

  // Writes the line, logs the event with `instance` first, and gives the exit status.
  template <typename... KeyValues>
  int fail(int exit_status, const std::string& line, std::string_view event,
           KeyValues&&... key_values) const {
    // EscapeLine keeps the whole message, instance name included, on one line of the stream.
    m_err << util::EscapeLine("tessaline run: " + line) << "\n";
    m_err.flush();
    m_logger.Error(event, "instance", m_flags.name, std::forward<KeyValues>(key_values)...);
    return exit_status;
  }

  // Built once and shared by both verification steps, so they see the same configuration, trust
  // policy, environment and logger.
  VerifyEnvironment verify_environment() const {
    VerifyEnvironment env;
    env.config = m_host.config;
    env.trust_policy = m_host.trust_policy;
    env.environment = m_host.environment;
    env.logger = &m_logger;
    env.instance = m_flags.name;
    env.rootfs_threads = m_host.rootfs_threads;
    return env;
  }

  // These are references, so the flags and host must outlive the Run, as they do in runInstance,
  // where the Run is a temporary.
  const RunFlags& m_flags;
  const RunHost& m_host;
  logging::Logger m_logger;
  std::ostream& m_err;
  std::string m_notify_socket;
  // Set once Landlock applies in degraded form and never cleared, so every later status carries
  // the marker.
  bool m_degraded = false;
};

// Each stage either returns through fail with an exit status or continues. A bad name gives
// k_exit_usage. Spec, verification, policy and volume errors give k_exit_config. Landlock,
// capability, lookup and exec failures give k_exit_cant_create.
int Run::execute() {
  const std::string& name = m_flags.name;
  // Checked before anything is logged or sent to systemd, so this one failure is written directly
  // rather than through fail.
  if (name.empty()) {
    m_err << "tessaline run: --name is required\n";
    m_err.flush();
    return k_exit_usage;
  }
  // The name becomes a file name in the instance and policy directories: it must not lead out of
  // them.
  if (auto checked = landlock::CheckInstanceName(name); !checked) {
    return fail(k_exit_usage, "--name: " + checked.error().message(), "invalid instance name",
                "error", checked.error());
  }
  m_logger.Info("tessaline run: starting", "instance", name, "systemd", m_flags.systemd, "network",
                m_flags.network);

  status("resolving spec for " + name);
  const std::string spec_path = instance::InstanceSpecPath(name, m_flags.spec_dir);
  auto loaded = instance::loadInstanceSpec(spec_path);
  if (!loaded) {
    return fail(k_exit_config, "spec error: " + loaded.error().message(), "spec load failed",
                "path", spec_path, "error", loaded.error());
  }
  const instance::InstanceSpec spec = std::move(*loaded);
  m_logger.Info("spec loaded", "instance", name, "path", spec_path, "keys", spec.size());

  status("verifying manifest signature before run");
  const VerifyEnvironment verify_env = verify_environment();
  // The first check runs before any Landlock rule or capability drop is applied, and a refusal
  // ends the run here.
  auto first = verifyManifestBeforeRun(verify::EnforcementContext::background(), spec, verify_env);
  if (!first) {
    return fail(k_exit_config, first.error().message(), "verify_before_run_rejected", "error",
                first.error());
  }
  if (first->Skipped) {
    m_logger.Info("verify_before_run_skipped", "instance", name, "reason",
                  "no CONTAINER_MANIFEST in spec");
  } else {
    m_logger.Info("verify_before_run_ok", "instance", name, "mode", first->Mode);
    if (!first->Warning.empty()) {
      m_logger.Warn("verify_before_run_warning", "instance", name, "warning", first->Warning);
    }
  }

  status("resolving landlock policy for " + name);
  // Resolved before anything is applied, so a policy error exits with k_exit_config while the
  // process is still unrestricted.
  auto policy = resolveRunPolicy(name, spec, m_flags.policy, m_host.policy_dirs);
  if (!policy) {
    return fail(k_exit_config, "landlock policy error: " + policy.error().message(),
                "landlock policy resolve failed", "error", policy.error());
  }
  m_logger.Info("landlock policy resolved", "instance", name, "source", policy->source, "policy_id",
                policy->policy.policy_id);

  // From here to the exec everything runs on this thread: the Landlock domain and the bounding
  // set belong to it, and the program it executes inherits both. Threads started on the way (the
  // root file system check) are made from it, so they run under the same restrictions.
  if (m_flags.no_apply_landlock) {
    m_logger.Warn("landlock apply skipped (--no-apply-landlock)", "instance", name);
  } else {
    // Used only for the ABI shown in the status. When the host gives no syscalls, the system's are
    // asked.
    landlock::Syscalls& kernel = m_host.landlock.syscalls != nullptr ? *m_host.landlock.syscalls
                                                                     : landlock::SystemSyscalls();
    status("applying landlock policy (ABI " + std::to_string(kernel.abi_version()) + ")");
    auto applied = landlock::Apply(policy->policy, m_host.landlock);
    if (!applied) {
      return fail(k_exit_cant_create, "landlock apply: " + applied.error().message(),
                  "landlock apply failed", "error", applied.error());
    }
    // A degraded apply is not a failure: the run continues with a warning and the marked status.
    if (applied->Degraded) {
      m_logger.Warn("landlock degraded", "instance", name, "abi", applied->ABI, "reason",
                    applied->DegradeReason);
      status("landlock DEGRADED — " + applied->DegradeReason);
      m_degraded = true;
    } else {
      m_logger.Info("landlock applied", "instance", name, "abi", applied->ABI, "rules_installed",
                    applied->RulesInstalled, "rules_skipped", applied->RulesSkipped);
    }
  }

  status("dropping capabilities");
  // Dropped after Landlock and on the same thread; applyCapabilityDrops decides which refusals are
  // skipped.
  auto dropped = applyCapabilityDrops(spec, m_host.capbset_drop);
  if (!dropped) {
    return fail(k_exit_cant_create, "capability drop: " + dropped.error().message(),
                "capability drop failed", "error", dropped.error());
  }
  if (!dropped->empty()) {
    m_logger.Info("capabilities dropped", "instance", name, "dropped", util::FormatList(*dropped));
  }

  status("resolving volume mounts");
  auto volumes = resolveVolumes(spec);
  if (!volumes) {
    return fail(k_exit_config, "volume error: " + volumes.error().message(),
                "volume resolution failed", "error", volumes.error());
  }
  if (!volumes->empty()) {
    m_logger.Info("volumes resolved", "instance", name, "count", volumes->size());
  }

  // With --exec words, the argv is those words and names no root file system, so the second check
  // and its hashing are skipped.
  if (m_flags.exec.empty()) {
    // This is the same path buildExecArgv passes to --directory, so the tree that is hashed is the
    // tree that is booted.
    const std::string rootfs = RootfsPath(spec, name, m_host.vorivev_base);
    status("re-verifying manifest signature + rootfs before exec");
    auto second = verifyManifestAndRootfsBeforeExec(verify::EnforcementContext::background(), spec,
                                                    rootfs, verify_env);
    if (!second) {
      return fail(k_exit_config, second.error().message(), "run-time re-verification failed",
                  "error", second.error());
    }
  }

  ArgvSettings settings;
  settings.instance = name;
  settings.exec = m_flags.exec;
  settings.network = m_flags.network;
  settings.vorivev_base = m_host.vorivev_base;
  // Without a host ownership function, idmap::Decide chooses the mode for the root file system. It
  // is called only when private users are kept.
  settings.ownership = m_host.ownership ? m_host.ownership : [](const std::string& rootfs) {
    return idmap::Decide(rootfs);
  };
  const std::vector<std::string> argv = buildExecArgv(spec, *volumes, settings);
  if (argv.empty()) {
    return fail(k_exit_cant_create, "no entrypoint resolved", "entrypoint resolution failed");
  }

  // LookPath resolves argv[0] to the program path given to exec; argv itself keeps the name as
  // written.
  auto program = util::LookPath(argv[0]);
  if (!program) {
    return fail(k_exit_cant_create, "lookup " + argv[0] + ": " + program.error().message(),
                "argv0 lookup failed", "argv0", argv[0], "error", program.error());
  }

  // READY=1 is sent before the exec, so an exec failure after it still ends the run with a failure
  // status.
  if (m_flags.systemd) sdNotify(m_notify_socket, "READY=1");
  m_logger.Info("exec container entrypoint", "instance", name, "argv0", *program, "argc",
                argv.size());
  // Each argument is passed on as a C string, where a NUL byte would cut it short, so an argv
  // containing one is refused.
  if (auto clean = util::RefuseNul("exec", argv); !clean) {
    return fail(k_exit_cant_create, "exec " + *program + ": " + clean.error().message(),
                "exec failed", "argv0", *program, "error", clean.error());
  }
  // Whatever is buffered would be lost with the process image.
  std::cout.flush();
  m_err.flush();
  // Flushes every C stdio output stream, which the two C++ flushes above do not cover.
  std::fflush(nullptr);
  const int err = m_host.exec(*program, argv);
  // An exec function that returns 0 ends the run with status 0. ExecProgram itself returns only
  // when execve failed.
  if (err == 0) return 0;
  const util::Error exec_error(util::ErrnoText(err), nullptr, err);
  return fail(k_exit_cant_create, "exec " + *program + ": " + exec_error.message(), "exec failed",
              "argv0", *program, "error", exec_error);
}

}  // namespace

util::Result<std::vector<mount::Volume>> resolveVolumes(const instance::InstanceSpec& spec) {
  std::vector<mount::Volume> volumes;
  auto text = spec.find("VOLUMES");
  // With no VOLUMES key there are no volumes and no error.
  if (text == spec.end()) return volumes;
  auto parsed = mount::ParseVolumeSpecs(text->second);
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), "parse VOLUMES"));
  // All specs are validated together first, then each source in order. The first failing source is
  // named by its index, for example "volume[2] source check".
  if (auto valid = mount::ValidateAll(*parsed); !valid) {
    return util::Fail(util::Wrap(valid.error(), "validate volumes"));
  }
  for (size_t i = 0; i < parsed->size(); ++i) {
    if (auto checked = (*parsed)[i].ValidateSource(); !checked) {
      return util::Fail(util::Wrap(checked.error(), fmt::format("volume[{}] source check", i)));
    }
  }
  return parsed;
}

int ExecProgram(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // execve takes non-const char pointers, but the strings are only read, and argv outlives the
  // call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execve(path.c_str(), args.data(), environ);
  // execve returns only on failure, so errno here holds its error.
  return errno;
}

// Makes a new Run for each call, holding references to flags and host only for the length of this
// call.
int runInstance(const RunFlags& flags, const RunHost& host) { return Run(flags, host).execute(); }

}  // namespace tessaline::runner
