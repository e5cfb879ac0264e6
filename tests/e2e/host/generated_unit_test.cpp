// Units as the generator writes them, run by a real systemd: the payload sees its arguments and
// environment exactly as the manifest states them (systemd's specifiers and escapes undone by
// the unit's quoting), the hardening is in force inside the container (bounding set, no new
// privileges, a system call filter, no network but loopback), and a Landlock template wraps the
// payload so that it is refused what the policy does not grant.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "host_fixture.hpp"
#include "runtime/manager.hpp"
#include "shared/manifest.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"
#include "unit/names.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_rootfs = "/srv/probe-root";
constexpr const char* k_policy = "/srv/policies/probe.json";

// The payload reports what it was given and what it may do, then keeps running.
constexpr const char* k_probe = R"SH(#!/bin/sh
for a in "$@"; do printf 'arg[%s]\n' "$a"; done
for k in LEVEL NEWLINE_TEXT HOME_SPEC PRICE QUOTED; do env | grep "^$k=" | sed 's/^/env[/; s/$/]/'; done
grep -E '^(CapBnd|NoNewPrivs|Seccomp):' /proc/self/status | tr -d '\t' | sed 's/^/status[/; s/$/]/'
printf 'net[%s]\n' "$(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' | tr '\n' ' ')"
if cat /srv/data/allowed >/dev/null 2>&1; then echo 'read[allowed]'; fi
if cat /srv/data/denied >/dev/null 2>&1; then echo 'read[denied]'; else echo 'refused[denied]'; fi
if [ -x /.tess/tessaline ]; then echo "abi[$(/.tess/tessaline landlock abi 2>&1)]"; fi
echo 'probe done'
exec sleep 1000
)SH";

constexpr const char* k_landlock_policy = R"({
  "policy_id": "e2e-probe",
  "version": "1.0.0",
  "ruleset": {
    "handled_access_fs": ["execute", "read_file", "read_dir"],
    "rules": [
      {"path": "/bin", "access": ["execute", "read_file", "read_dir"]},
      {"path": "/probe.sh", "access": ["read_file"]},
      {"path": "/proc", "access": ["read_file", "read_dir"]},
      {"path": "/srv/data/allowed", "access": ["read_file"]}
    ]
  }
})";

// Arguments and environment values that systemd would change if written into a unit as they are.
std::string probe_manifest(const std::string& id, bool landlock) {
  std::string security = R"("seccomp_profile": "strict",
    "capabilities_dropped": ["CAP_SYS_ADMIN", "CAP_NET_RAW", "CAP_CHOWN"])";
  if (landlock) {
    security += R"(, "landlock_template": "probe", "landlock_policy_ref": ")" +
                std::string(k_policy) + "\"";
  }
  return R"({
  "id": ")" +
         id + R"(",
  "version": "1",
  "format_version": "3.0",
  "runtime": {
    "entrypoint": ["/bin/sh", "/probe.sh"],
    "cmd": ["100%", "a\\nb", "%h", "$HOME", "say \"hi\"  ", "x;y"],
    "env": {"LEVEL": "100%", "NEWLINE_TEXT": "a\\nb", "HOME_SPEC": "%h", "PRICE": "$5",
            "QUOTED": "say \"hi\"  "}
  },
  "security": {)" +
         security + R"(},
  "deployment_specs": {"tessaline": {
    "nspawn_options": {"private_network": true, "no_new_privileges": true},
    "restart_policy": "never"
  }}
})";
}

class GeneratedUnitOnHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestHost* host = SharedTestHost(s_error);
    if (host == nullptr) return;
    auto made =
        host->Shell(std::string("set -e; r=") + k_rootfs +
                    "; mkdir -p $r/bin $r/usr $r/etc $r/proc $r/srv/data; cp /bin/busybox $r/bin/;"
                    " for a in sh printf env grep tr sed tail cut cat sleep; do"
                    " ln -sf busybox $r/bin/$a; done;"
                    " echo granted >$r/srv/data/allowed; echo kept >$r/srv/data/denied");
    if (!made || !made->success()) {
      s_error = "cannot make the probe root";
      return;
    }
    auto probe = host->WriteFile(std::string(k_rootfs) + "/probe.sh", k_probe, 0755);
    auto policy = host->WriteFile(k_policy, k_landlock_policy, 0644);
    if (!probe || !policy) s_error = "cannot write the probe or its policy";
  }

  void SetUp() override {
    m_host = SharedTestHost(s_error);
    ASSERT_TRUE(m_host != nullptr && s_error.empty()) << s_error;
    m_options = HostManagerOptions(*m_host, m_dir, m_dir / "systemctl.calls", &m_out);
  }

  void TearDown() override {
    if (m_host == nullptr || m_started.empty()) return;
    // Best effort: a failed case may have left nothing to stop.
    (void)runtime::Manager(m_options).Stop(m_started);
    (void)unit::Generator(settings()).Remove(m_started);
  }

  unit::GeneratorSettings settings() const {
    unit::GeneratorSettings settings;
    settings.unitDir = m_host->root() + "/etc/systemd/system";
    settings.nspawnDir = m_host->root() + "/etc/systemd/nspawn";
    settings.landlockWrapPath = StaticBinaryInHost();
    // The probe's root is tiny: shifting its owners is quicker than asking the kernel.
    settings.decideOwnership = [](const std::string&) -> util::Result<std::string> {
      return std::string("chown");
    };
    return settings;
  }

  // Generates the unit for `manifest_json`, starts it and returns the payload's report once it
  // is complete (or what the journal held when it did not complete in time).
  std::string run_probe(const std::string& id, const std::string& manifest_json) {
    shared::TessalineManifest manifest;
    auto decoded = manifest.UnmarshalJSON(manifest_json);
    EXPECT_TRUE(decoded) << decoded.error().message();
    auto generated = unit::Generator(settings()).GenerateV2(manifest, k_rootfs);
    EXPECT_TRUE(generated) << generated.error().message();
    if (!decoded || !generated) return {};

    runtime::Manager manager(m_options);
    auto started = manager.Start(id);
    m_started = id;
    const std::string unit = unit::UnitFileName(id);
    EXPECT_TRUE(started) << started.error().message() << "\n" << journal(unit);
    if (!started) return {};
    std::string report;
    for (int i = 0; i < 150; ++i) {
      report = journal(unit);
      if (report.find("probe done") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(manager.IsRunning(id)) << report;
    return report;
  }

  std::string journal(const std::string& unit) {
    auto ran = m_host->Run({"journalctl", "-u", unit, "-o", "cat", "--no-pager"});
    return ran ? ran->stdout_data : ran.error().message();
  }

  static inline std::string s_error;
  TestHost* m_host = nullptr;
  TempDir m_dir;
  runtime::ManagerOptions m_options;
  std::ostringstream m_out;
  std::string m_started;
};

bool has_line(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string got; std::getline(in, got);) {
    if (got == line) return true;
  }
  return false;
}

// The capability number's bit in a /proc status mask such as "status[CapBnd:000001ffffffffff]".
bool capability_in(const std::string& report, int capability) {
  const std::string key = "status[CapBnd:";
  const size_t at = report.find(key);
  if (at == std::string::npos) return true;
  const unsigned long long mask = std::stoull(report.substr(at + key.size(), 16), nullptr, 16);
  return (mask >> capability) & 1U;
}

TEST_F(GeneratedUnitOnHost, PayloadSeesTheManifestsTextAndRunsHardened) {
  const std::string report = run_probe("e2e/probe:1", probe_manifest("e2e/probe:1", false));
  ASSERT_NE(report.find("probe done"), std::string::npos) << report;

  // Arguments and environment arrive exactly as the manifest wrote them.
  for (const char* line : {"arg[100%]", "arg[a\\nb]", "arg[%h]", "arg[$HOME]", "arg[say \"hi\"  ]",
                           "arg[x;y]", "env[LEVEL=100%]", "env[NEWLINE_TEXT=a\\nb]",
                           "env[HOME_SPEC=%h]", "env[PRICE=$5]", "env[QUOTED=say \"hi\"  ]"}) {
    EXPECT_TRUE(has_line(report, line)) << line << " not in:\n" << report;
  }
  // systemd itself reads the unit's Environment= lines back unchanged (shown in its own quoting).
  auto shown = m_host->Run(
      {"systemctl", "show", "-p", "Environment", "--value", "tessaline-e2e-probe-1.service"});
  ASSERT_TRUE(shown && shown->success());
  EXPECT_EQ(shown->stdout_data,
            R"(HOME_SPEC=%h LEVEL=100% "NEWLINE_TEXT=a\\nb" "PRICE=\$5" "QUOTED=say \"hi\"  ")"
            "\n");

  // Hardening from inside: the dropped capabilities are out of the bounding set, no new
  // privileges, a seccomp filter, and no interface but loopback.
  constexpr int k_cap_chown = 0, k_cap_net_raw = 13, k_cap_sys_admin = 21, k_cap_kill = 5;
  EXPECT_FALSE(capability_in(report, k_cap_chown)) << report;
  EXPECT_FALSE(capability_in(report, k_cap_net_raw)) << report;
  EXPECT_FALSE(capability_in(report, k_cap_sys_admin)) << report;
  EXPECT_TRUE(capability_in(report, k_cap_kill)) << report;
  EXPECT_TRUE(has_line(report, "status[NoNewPrivs:1]")) << report;
  EXPECT_TRUE(has_line(report, "status[Seccomp:2]")) << report;
  EXPECT_TRUE(has_line(report, "net[lo ]")) << report;
  // Without a Landlock template nothing is refused.
  EXPECT_TRUE(has_line(report, "read[denied]")) << report;
}

TEST_F(GeneratedUnitOnHost, LandlockTemplateConfinesThePayload) {
  if (StaticBinaryInHost().empty()) {
    GTEST_SKIP() << "TESSALINE_STATIC_BINARY names no statically linked build of the program "
                    "(scripts/test.sh builds one)";
  }
  const std::string report = run_probe("e2e/confined:1", probe_manifest("e2e/confined:1", true));
  ASSERT_NE(report.find("probe done"), std::string::npos) << report;
  EXPECT_TRUE(has_line(report, "read[allowed]")) << report;
  EXPECT_TRUE(has_line(report, "refused[denied]")) << report;
  EXPECT_TRUE(has_line(report, "arg[100%]")) << report;
}

}  // namespace
}  // namespace tessaline::testing
