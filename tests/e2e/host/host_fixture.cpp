/*
 * Decides how the program is reached inside the booted host, boots that host once per process with
 * the needed binds, and builds runtime manager options whose systemctl and journalctl are wrapper
 * scripts that enter the host. The static binary named by TESSALINE_STATIC_BINARY wins; otherwise
 * the compiled-in program path runs through the loader and libraries bound at k_outside_libraries.
 * NodeOnHost::SetUp writes the node config, trust policy and builder key into the host and keeps
 * its busybox bytes, and TearDown stops and deletes every tessaline unit and node directory. All
 * NodeOnHost helpers rely on SharedTestHost having returned a host.
 */
#include "host_fixture.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "support/run_binary.hpp"
#include "util/fs.hpp"

namespace tessaline::testing {

namespace {

// This machine's libraries as the host sees them.
constexpr const char* k_outside_libraries = "/opt/tessaline-test/lib";
// Bound read-only onto k_outside_libraries as a "source:target" pair by ProgramHostOptions.
constexpr const char* k_machine_libraries = "/usr/lib/x86_64-linux-gnu";

std::string built_program() {
#ifdef TESSALINE_BINARY
  return TESSALINE_BINARY;
#else
  return {};
#endif
}

}  // namespace

// With a static binary the command is that path alone; otherwise the loader is invoked directly
// with --library-path, so the program resolves its libraries from the bound copy.
std::vector<std::string> ProgramInHost() {
  if (!StaticBinaryInHost().empty()) return {StaticBinaryInHost()};
  return {std::string(k_outside_libraries) + "/ld-linux-x86-64.so.2", "--library-path",
          k_outside_libraries, built_program()};
}

std::string HostX11SocketDir() {
  // Built once per process; an empty string (mkdtemp failed) makes SharedTestHost skip the X11
  // bind.
  static const std::string dir = [] {
    char path[] = "/tmp/tessaline-host-x11.XXXXXX";
    if (::mkdtemp(path) == nullptr) return std::string();
    // As X servers expect of their socket directory.
    ::chmod(path, 01777);
    return std::string(path);
  }();
  return dir;
}

std::string StaticBinaryInHost() {
  const char* binary = std::getenv("TESSALINE_STATIC_BINARY");
  return binary == nullptr ? std::string() : std::string(binary);
}

TestHostOptions ProgramHostOptions() {
  TestHostOptions options;
  if (!StaticBinaryInHost().empty()) options.bind_ro.push_back(StaticBinaryInHost());
  // Empty when TESSALINE_BINARY is not defined at build time, and then neither the program nor the
  // libraries are bound.
  if (!built_program().empty()) {
    options.bind_ro.push_back(built_program());
    options.bind_ro.push_back(std::string(k_machine_libraries) + ":" + k_outside_libraries);
  }
  return options;
}

TestHost* SharedTestHost(std::string& error) {
  static std::unique_ptr<TestHost> host;
  static std::string boot_error;
  static bool tried = false;
  // A failed boot is not retried: every later caller gets the same host (null) and the same
  // boot_error.
  if (!tried) {
    tried = true;
    TestHostOptions options = ProgramHostOptions();
    if (!HostX11SocketDir().empty()) {
      options.bind.push_back(HostX11SocketDir() + ":/tmp/.X11-unix");
    }
    const auto started = std::chrono::steady_clock::now();
    auto booted = TestHost::Boot(options);
    if (booted) {
      host = std::move(*booted);
      std::cout << "test host up after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count()
                << " ms (the cached root built first if it was missing)\n";
    } else {
      boot_error = booted.error().message();
    }
  }
  // Assigned on every call, so callers can test `error.empty()` alongside the pointer.
  error = boot_error;
  return host.get();
}

runtime::ManagerOptions HostManagerOptions(TestHost& host, TempDir& dir, const std::string& calls,
                                           std::ostream* out) {
  // The host's enter command aimed at its leader process, with the environment cleared to a fixed
  // PATH; the wrappers append their variables and command after it.
  const std::string enter = ShellQuote(host.enter()[0]) + " -t " + std::to_string(host.leader()) +
                            " -a env -i PATH=/usr/bin:/bin";
  // Each call is appended as one line to `calls` before the real systemctl runs; SYSTEMD_COLORS=0
  // keeps colour codes out of output the tests compare.
  const std::string systemctl =
      dir.write("bin/systemctl", "#!/bin/sh\necho \"$*\" >>" + ShellQuote(calls) + "\nexec " +
                                     enter + " SYSTEMD_COLORS=0 systemctl \"$@\"\n");
  const std::string journalctl = dir.write(
      "bin/journalctl", "#!/bin/sh\nexec " + enter + " SYSTEMD_COLORS=0 journalctl \"$@\"\n");
  ::chmod(systemctl.c_str(), 0755);
  ::chmod(journalctl.c_str(), 0755);
  runtime::ManagerOptions options;
  options.systemctlPath = systemctl;
  options.journalctlPath = journalctl;
  options.unitDir = host.root() + "/etc/systemd/system";
  options.reloadDir = host.root() + "/run/tessaline/reload";
  // An empty file in `dir`, so the manager writes latency requests there.
  options.pmQosDevice = dir.write("cpu_dma_latency", "");
  options.output = out;
  return options;
}

void NodeOnHost::SetUp() {
  m_host = SharedTestHost(s_error);
  ASSERT_TRUE(m_host != nullptr && s_error.empty()) << s_error;
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"/etc/tess/config.yaml", NodeConfig()},
           {"/etc/tess/trust-policy.yaml", BuilderTrustPolicy()},
           {k_builder_key_path, m_key.public_pem()}}) {
    auto written = m_host->WriteFile(path, content);
    ASSERT_TRUE(written) << written.error().message();
  }
  // Reads at most 64 MiB (64 << 20 bytes).
  auto busybox = util::ReadFile(m_host->root() + "/bin/busybox", 64 << 20);
  ASSERT_TRUE(busybox) << busybox.error().message();
  m_busybox = *busybox;
}

void NodeOnHost::TearDown() {
  if (m_host == nullptr) return;
  // Best effort: what is left shows in the next case's assertions.
  (void)m_host->Shell(
      "for u in $(systemctl list-units --all --plain --no-legend 'tessaline-*' | cut -d' ' -f1);"
      " do systemctl stop $u; done; rm -rf /etc/systemd/system/tessaline-* "
      "/etc/systemd/nspawn/tessaline-* /var/lib/tess /run/tessaline /etc/tess /run/user/0; "
      "systemctl daemon-reload");
}

std::string NodeOnHost::NodeConfig() const {
  return "logging:\n  output_path: /run/tessaline/log.json\n";
}

void NodeOnHost::store(const ContainerImage& image) {
  for (const PrivateMounts::File& file : StoredImageFiles({image})) {
    auto written = m_host->WriteFile(file.path, file.content, file.mode);
    ASSERT_TRUE(written) << written.error().message();
  }
}

HostRun NodeOnHost::run(const std::vector<std::string>& args) { return run({}, args); }

// Environment entries go through /usr/bin/env ahead of the program, e.g. env {"A=1"} with args
// {"list"} gives "/usr/bin/env A=1 <program words> list".
HostRun NodeOnHost::run(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (!env.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), env.begin(), env.end());
  }
  for (const std::string& word : ProgramInHost()) argv.push_back(word);
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = m_host->Run(argv, std::chrono::minutes(2));
  // A run that could not happen reads as exit code -1 with the reason in err.
  if (!ran) return HostRun{-1, "", ran.error().message()};
  return HostRun{ran->exit_code, ran->stdout_data, ran->stderr_data};
}

// Returns the error message in place of output, so a string comparison against expected output
// then fails and shows the reason.
std::string NodeOnHost::host_says(const std::string& script) {
  auto ran = m_host->Shell(script);
  return ran ? ran->stdout_data : ran.error().message();
}

}  // namespace tessaline::testing
