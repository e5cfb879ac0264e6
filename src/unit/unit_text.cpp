/*
 * Renders the systemd service unit for one container as text, section by section, into a Lines
 * buffer that ends each line with a newline. UnitText dereferences the deployment hints without
 * checking them and inserts the ExecStart text exactly as given. The ownership answer only decides
 * whether ProtectSystem=strict is written. Optional blocks appear only when the manifest or the
 * generator settings ask for them, and each helper ends its block with a blank line. Text that
 * systemd expands goes through the systemd_quote functions. The texts written bare are the ones
 * unit_fields checks for control characters and trailing backslashes.
 */
#include "unit/unit_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "manifest/path_clean.hpp"
#include "unit/names.hpp"
#include "unit/nspawn_command.hpp"
#include "unit/systemd_quote.hpp"

namespace tessaline::unit {
namespace {

class Lines {
 public:
  void add(std::string_view line) {
    m_text += line;
    m_text += '\n';
  }
  void blank() { m_text += '\n'; }
  // Moves the buffer out and leaves it valid but unspecified, so take belongs once, at the end.
  std::string take() { return std::move(m_text); }

 private:
  std::string m_text;
};

std::string lower(std::string text) {
  // Casts through unsigned char so that bytes above 127 are valid tolower input. Lets policy and
  // check-type values match in any case, for example Always matches always.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void resource_limits(const shared::ResourceHints& resources, Lines& out) {
  out.add("# Resource Limits");
  // A TasksMax of zero or below falls back to 512.
  out.add(fmt::format("TasksMax={}", resources.TasksMax > 0 ? resources.TasksMax : 512));
  // Written as they are: these settings take systemd's own syntax and expand nothing.
  if (!resources.MemoryMax.empty()) out.add("MemoryMax=" + resources.MemoryMax);
  if (!resources.MemoryMin.empty()) out.add("MemoryMin=" + resources.MemoryMin);
  if (!resources.CPUQuota.empty()) out.add("CPUQuota=" + resources.CPUQuota);
  out.blank();
}

void inaccessible_paths(const std::vector<std::string>& paths, Lines& out) {
  out.blank();
  out.add("# Inaccessible Paths (Tier 3 development tools)");
  // Writes at most five paths per InaccessiblePaths= line, so seven paths give one line of five
  // and one of two.
  for (size_t group = 0; group < paths.size(); group += 5) {
    std::string line = "InaccessiblePaths=";
    for (size_t i = group; i < std::min(paths.size(), group + 5); ++i) {
      if (i > group) line += ' ';
      line += SystemdPathWord(paths[i]);
    }
    out.add(line);
  }
}

void seccomp(const std::string& profile, bool landlock_wrapped, Lines& out) {
  // The profile is named for the record; the filter is the same whatever its name.
  out.add("# Seccomp profile: " + profile);
  out.add("SystemCallFilter=@system-service");
  out.add("SystemCallFilter=@mount");
  // The filter applies to everything the unit runs, the Landlock wrapper included, and
  // @system-service does not hold the Landlock calls: without them the wrapper would find no
  // Landlock and run the command unconfined.
  if (landlock_wrapped) out.add(std::string("SystemCallFilter=") + k_landlock_system_calls);
  // The ~ prefix denies these groups. SystemCallErrorNumber=EPERM makes denied calls fail with
  // EPERM instead of killing the process.
  out.add("SystemCallFilter=~@clock @debug @module @obsolete @raw-io @reboot @swap");
  out.add("SystemCallErrorNumber=EPERM");
  out.add("SystemCallArchitectures=native");
  out.add("LockPersonality=yes");
  out.add("RestrictSUIDSGID=yes");
  out.add("RestrictRealtime=yes");
  out.blank();
}

void fips(const shared::SecurityInfo& security, Lines& out) {
  out.add("# FIPS-140-3 Cryptographic Module");
  out.add("Environment=" + SystemdEnvWord("OPENSSL_CONF", security.FIPSConfigPath.empty()
                                                              ? "/etc/ssl/openssl.cnf"
                                                              : security.FIPSConfigPath));
  // OPENSSL_MODULES gets the directory of the provider file, computed by DirName, not the file
  // itself.
  out.add("Environment=" +
          SystemdEnvWord("OPENSSL_MODULES", security.FIPSProviderPath.empty()
                                                ? std::string("/usr/lib/ossl-modules")
                                                : manifest::DirName(security.FIPSProviderPath)));
  out.add("Environment=" + SystemdEnvWord("OPENSSL_FIPS", "1"));
  if (!security.CMVPCertificate.empty())
    out.add("# CMVP Certificate: #" + security.CMVPCertificate);
  if (!security.CryptoPolicy.empty()) out.add("# Crypto Policy: " + security.CryptoPolicy);
  out.blank();
}

void environment(std::string_view heading, const std::map<std::string, std::string>& vars,
                 Lines& out) {
  out.add(heading);
  // std::map iterates in key order, so the Environment= lines come out sorted by key whatever
  // order the input had.
  for (const auto& [key, value] : vars) out.add("Environment=" + SystemdEnvWord(key, value));
  out.blank();
}

void bridge(const shared::TessalineManifest& manifest, const shared::TessalineHints& hints,
            const GeneratorSettings& settings, Lines& out) {
  // Each part is quoted separately as an Exec word. Ports default to tcp and are joined as
  // protocol:host:container, so host 8080 and container 80 give tcp:8080:80.
  const std::string script = systemdQuoteArg(settings.networkLibPath);
  const std::string machine = systemdQuoteArg(MachineName(manifest.ID));
  std::string ports;
  for (const shared::PortSpec& port : hints.Network.Ports) {
    ports +=
        ' ' + systemdQuoteArg(fmt::format("{}:{}:{}", port.Protocol.empty() ? "tcp" : port.Protocol,
                                          port.Host, port.Container));
  }
  // The leading "-": a failing network script does not fail the unit.
  out.add(fmt::format("ExecStartPost=-/bin/bash {} attach {} \"\" 20 {}{}", script, machine,
                      k_bridge_name, ports));
  // The leading - ignores a failing detach, so it cannot fail the stop.
  out.add(fmt::format("ExecStopPost=-/bin/bash {} detach {}", script, machine));
  out.blank();
}

void restart_policy(const shared::TessalineHints& hints, Lines& out) {
  // An empty or unknown policy falls to on-failure, and both no and never map to no. RestartSec
  // falls back to 10 when it is zero or below.
  const std::string policy = lower(hints.RestartPolicy);
  std::string restart = "on-failure";
  if (policy == "no" || policy == "never") restart = "no";
  if (policy == "always") restart = "always";
  out.add("# Restart Policy");
  out.add("Restart=" + restart);
  out.add(fmt::format("RestartSec={}", hints.RestartSec > 0 ? hints.RestartSec : 10));
  out.add("RestartPreventExitStatus=SIGTERM");
  out.blank();
}

// The probes run on the host after the container started.
void health_check(const shared::HealthCheck& check, Lines& out) {
  out.add("# Health Check");
  // The interval is written bare in systemd's own syntax. The timeout defaults to 5 when it is
  // empty.
  if (!check.Interval.empty()) out.add("WatchdogSec=" + check.Interval);
  if (check.Retries > 0) out.add(fmt::format("StartLimitBurst={}", check.Retries));
  const std::string type = lower(check.Type);
  const std::string timeout = check.Timeout.empty() ? "5" : check.Timeout;
  // An unknown type, or exec with an empty command, writes the heading and limits but no probe.
  if (type == "tcp") {
    // Uses bash's /dev/tcp redirection inside a sh -c script. Single quoting keeps the inner
    // double quotes literal and doubles % and $, so systemd passes the script through unchanged.
    out.add("ExecStartPost=/bin/sh -c " +
            SystemdSingleQuote(fmt::format("timeout {} bash -c \"cat < /dev/tcp/localhost/{}\"",
                                           timeout, check.Port)));
  } else if (type == "http") {
    // The path defaults to /. Both words are quoted as Exec words, so a % or $ in the path
    // survives systemd's expansion.
    out.add("ExecStartPost=/usr/bin/curl -sf --max-time " + systemdQuoteArg(timeout) + " " +
            systemdQuoteArg(fmt::format("http://localhost:{}{}", check.Port,
                                        check.Path.empty() ? "/" : check.Path)));
  } else if (type == "exec" && !check.Command.empty()) {
    out.add("ExecStartPost=/bin/sh -c " + SystemdSingleQuote(check.Command));
  }
  out.blank();
}

}  // namespace

std::string UnitText(const shared::TessalineManifest& manifest, const GeneratorSettings& settings,
                     std::string_view exec_start, std::string_view ownership,
                     const std::map<std::string, std::string>* desktop_vars) {
  // Dereferenced without a check: the caller must pass a manifest that has deployment hints.
  const shared::TessalineHints& hints = *manifest.DeploymentSpecs.Tessaline;
  const shared::SecurityInfo& security = manifest.Security;
  Lines out;
  out.add("[Unit]");
  // Only specifiers are escaped, because this value is written bare. A version ending in a
  // backslash would continue the line, so unit_fields refuses one.
  out.add("Description=" + SystemdEscapeSpecifiers(fmt::format("Tessaline Container: {} v{}",
                                                               manifest.ID, manifest.Version)));
  out.add(std::string("Documentation=") + k_documentation_url);
  out.add("After=network.target tessaline.service tessaline-network.service");
  out.add("Wants=network.target tessaline-network.service");
  out.blank();
  out.add("[Service]");
  out.add("Type=notify");
  out.add("KillMode=mixed");
  out.add("NotifyAccess=all");
  out.blank();
  resource_limits(hints.Resources, out);
  out.add(
      "# Security Hardening (supervisor scope \u2014 payload isolation is enforced inside nspawn)");
  out.add("NoNewPrivileges=yes");
  out.add("Delegate=yes");
  out.add("MountFlags=shared");
  // ProtectSystem=strict is written only with ID-mapped ownership; with any other answer the unit
  // gets no ProtectSystem line.
  if (hints.NspawnOptions.ReadOnly && ownership == "map") out.add("ProtectSystem=strict");
  // Inaccessible paths are written only on production nodes.
  if (settings.nodeType == "production" && !security.InaccessiblePaths.empty()) {
    inaccessible_paths(security.InaccessiblePaths, out);
  }
  out.blank();
  // These notes need only a template and Landlock not disabled. The seccomp allowance uses
  // LandlockWraps, which also needs a command, so the notes can appear without the extra Landlock
  // system calls.
  if (settings.landlockEnforce != "disabled" && !security.LandlockTemplate.empty()) {
    out.add("# Landlock Sandbox (enforced by the tessaline landlock apply wrapper in ExecStart)");
    out.add("# Template: " + security.LandlockTemplate);
    if (!security.LandlockPolicyRef.empty()) out.add("# Policy: " + security.LandlockPolicyRef);
    out.blank();
  }
  if (settings.enableSeccomp && !security.SeccompProfile.empty()) {
    seccomp(security.SeccompProfile, LandlockWraps(manifest, settings.landlockEnforce), out);
  }
  if (security.FIPSMode) fips(security, out);
  if (!manifest.Runtime.Env.empty()) environment("# Environment", manifest.Runtime.Env, out);
  if (desktop_vars != nullptr && !desktop_vars->empty()) {
    environment("# Desktop Environment", *desktop_vars, out);
  }
  out.add("# Container Execution");
  // Written verbatim, so exec_start must already be quoted for systemd.
  out.add("ExecStart=" + std::string(exec_start));
  out.blank();
  // The bridge attach and detach lines are added only when the container has no private network.
  if (!hints.NspawnOptions.PrivateNetwork) bridge(manifest, hints, settings, out);
  restart_policy(hints, out);
  if (hints.HealthCheck) health_check(*hints.HealthCheck, out);
  out.add("[Install]");
  out.add("WantedBy=multi-user.target");
  return out.take();
}

}  // namespace tessaline::unit
