// The shipped template unit on a booted systemd: installed with an instance spec, a signed
// manifest, its root file system and a Landlock policy, `systemctl start tessaline@demo` runs
// verify, then run, which reports readiness and becomes the payload (confined and with the
// spec's capabilities dropped); `systemctl stop` ends it and runs cleanup.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host_fixture.hpp"
#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// The instance name "demo" matches the files install() writes (containers/demo.env,
// landlock/demo.json, manifests/demo.json) and the `cleanup demo` argument expected after stop.
constexpr const char* k_unit = "tessaline@demo.service";
constexpr const char* k_rootfs = "/var/corvane/vorivev/demo";

// Runs on the host itself (the instance file names it as ENTRYPOINT), under the instance's Landlock
// policy: it reports what it may do, then keeps running.
constexpr const char* k_payload = R"SH(#!/bin/sh
echo "demo payload started"
grep -E '^(CapBnd|NoNewPrivs):' /proc/self/status | tr -d '\t' | sed 's/^/status[/; s/$/]/'
if cat /etc/tess/trust-policy.yaml >/dev/null 2>&1; then echo 'read[policy]'; else echo 'refused[policy]'; fi
exec sleep 1000
)SH";

// Handled accesses that no rule grants are denied. read_file is handled, but the only rule under
// /etc/tess is for /etc/tess/keys, so the payload's read of /etc/tess/trust-policy.yaml is refused
// and it prints refused[policy]. The payload script itself sits under /usr, which keeps execute.
constexpr const char* k_policy = R"({"policy_id": "demo", "version": "1.0.0",
  "ruleset": {"handled_access_fs": ["execute", "read_file", "read_dir"],
    "rules": [
      {"path": "/usr", "access": ["execute", "read_file", "read_dir"]},
      {"path": "/lib", "access": ["read_file", "read_dir"]},
      {"path": "/proc", "access": ["read_file", "read_dir"]},
      {"path": "/etc/tess/keys", "access": ["read_file", "read_dir"]},
      {"path": "/etc/ld.so.cache", "access": ["read_file"]},
      {"path": "/var/lib/tess/manifests", "access": ["read_file", "read_dir"]},
      {"path": "/var/corvane/vorivev", "access": ["read_file", "read_dir"]}]}})";

// Each case installs the static build, the template unit and the demo files on the shared host.
// TearDown stops the instance so the next case starts it fresh.
class TemplateUnitOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The case is skipped rather than failed when no static build is named. m_host then stays
    // null, so TearDown does nothing.
    if (StaticBinaryInHost().empty()) {
      GTEST_SKIP() << "TESSALINE_STATIC_BINARY names no statically linked build of the program";
    }
    std::string error;
    m_host = SharedTestHost(error);
    ASSERT_NE(m_host, nullptr) << error;
  }
  void TearDown() override {
    // Stops the instance even when an assertion ended the case early. The result is ignored
    // because the unit may never have started.
    if (m_host != nullptr) (void)m_host->Shell(std::string("systemctl stop ") + k_unit);
  }

  void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    auto written = m_host->WriteFile(path, content, mode);
    ASSERT_TRUE(written) << path << ": " << written.error().message();
  }
  std::string shell(const std::string& script) {
    // Returns stdout followed by stderr, so callers' find() sees messages from either stream. A
    // failed run gives an empty string, and the script's own exit status is not checked. The
    // two-minute limit covers systemctl start, which waits for the unit to become active.
    auto result = m_host->Shell(script, 2min);
    EXPECT_TRUE(result) << script;
    return result ? result->stdout_data + result->stderr_data : std::string();
  }

  // The manifest of the demo root file system, signed by the test key.
  std::string signed_manifest() {
    // Each size is the byte length of the content install() writes: "demo app\n" is 9 bytes and
    // "hello\n" is 6.
    const std::string raw = R"({"id": "demo", "version": "1.0.0", "format_version": "3.0",
      "runtime": {"cmd": ["/bin/app"]},
      "files": [
        {"path": "/bin/app", "type": "file", "mode": "0755", "size": 9, "hash": "sha256:)" +
                            util::Sha256Hex("demo app\n") + R"("},
        {"path": "/etc/motd", "type": "file", "mode": "0644", "size": 6, "hash": ")" +
                            util::Sha256Hex("hello\n") + R"("}]})";
    // The signature covers raw exactly as written, before any signatures field exists. The array
    // is then spliced in just before raw's last '}', so the signed text is the manifest without
    // that field.
    auto signature = SignManifest(raw, m_pki.key(KeyType::ed25519), "demo-key");
    EXPECT_TRUE(signature);
    return raw.substr(0, raw.rfind('}')) +
           R"(, "signatures": [{"keyid": "demo-key", "algorithm": ")" + signature->Algorithm +
           R"(", "sig": ")" + signature->Sig + R"(", "timestamp": "2024-05-01T10:00:00Z"}]})";
  }

  void install() {
    ASSERT_EQ(
        shell("install -m 0755 " + StaticBinaryInHost() + " /usr/bin/tessaline && echo installed"),
        "installed\n");
    write("/etc/systemd/system/tessaline@.service",
          read_file(std::string(TESSALINE_SOURCE_DIR) + "/packaging/tessaline@.service"));
    // The trust policy below points at this key file with keyid demo-key, the same id the
    // manifest's signature carries.
    write("/etc/tess/keys/demo.pub", read_file(m_pki.public_key_path(KeyType::ed25519)));
    write("/etc/tess/trust-policy.yaml",
          "version: \"1.0\"\nverification:\n  required: true\n  minimum_signatures: 1\n"
          "trust_roots:\n  local_keys:\n    - path: /etc/tess/keys/demo.pub\n"
          "      keyid: demo-key\n",
          0600);
    write("/var/lib/tess/manifests/demo.json", signed_manifest());
    write(std::string(k_rootfs) + "/bin/app", "demo app\n", 0755);
    write(std::string(k_rootfs) + "/etc/motd", "hello\n");
    write("/usr/local/bin/demo-payload", k_payload, 0755);
    write("/etc/tessaline/landlock/demo.json", k_policy);
    // DROP_CAPABILITIES names the two capabilities whose bounding-set bits the first test expects
    // to be cleared, while CAP_KILL is left in.
    write("/etc/tessaline/containers/demo.env",
          "CONTAINER_MANIFEST=/var/lib/tess/manifests/demo.json\nVORIVEV_PATH=" +
              std::string(k_rootfs) +
              "\nENTRYPOINT=/usr/local/bin/demo-payload\n"
              "DROP_CAPABILITIES=CAP_NET_RAW, CAP_SYS_MODULE\n");
    // The reload makes systemd read the template written above before any instance is started.
    ASSERT_NE(shell("systemctl daemon-reload && echo reloaded").find("reloaded"),
              std::string::npos);
  }

  // The payload's report, once it is in the journal.
  std::string payload_report() {
    std::string journal;
    // Polls up to 100 times at 100 ms, about 10 seconds, until either policy marker appears; that
    // marker is the payload's last output before it sleeps. If neither appears, the last journal
    // read is returned.
    for (int i = 0; i < 100; ++i) {
      journal = shell(std::string("journalctl -u ") + k_unit + " --no-pager -o cat");
      if (journal.find("refused[policy]") != std::string::npos ||
          journal.find("read[policy]") != std::string::npos) {
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    return journal;
  }

  TestHost* m_host = nullptr;
  TempDir m_dir;
  // m_pki is built from m_dir.path(), so m_dir must stay declared before it, because members are
  // constructed in declaration order.
  TestPKI m_pki{m_dir.path()};
};

TEST_F(TemplateUnitOnHost, StartsVerifiedAndConfinedAndStops) {
  install();
  const std::string started = shell(std::string("systemctl start ") + k_unit + " && echo started");
  ASSERT_NE(started.find("started"), std::string::npos)
      << started << shell(std::string("journalctl -u ") + k_unit + " --no-pager -o cat");
  // Type=notify: start returned only after run reported READY=1.
  EXPECT_EQ(shell(std::string("systemctl is-active ") + k_unit), "active\n");
  EXPECT_EQ(shell(std::string("systemctl show -p StatusText --value ") + k_unit),
            "re-verifying manifest signature + rootfs before exec\n");

  const std::string journal = payload_report();
  EXPECT_NE(journal.find("VALID"), std::string::npos) << journal;  // verify before start
  EXPECT_NE(journal.find("demo payload started"), std::string::npos) << journal;
  EXPECT_NE(journal.find("refused[policy]"), std::string::npos) << journal;
  EXPECT_NE(journal.find("status[NoNewPrivs:1]"), std::string::npos) << journal;
  const size_t at = journal.find("status[CapBnd:");
  ASSERT_NE(at, std::string::npos) << journal;
  // After tr removes the tab, the line reads "status[CapBnd:" followed by 16 hex digits. That
  // prefix is 14 characters long, so substr(at + 14, 16) takes exactly the mask, which is then
  // parsed in base 16.
  const unsigned long long bounding = std::stoull(journal.substr(at + 14, 16), nullptr, 16);
  EXPECT_EQ((bounding >> 13) & 1U, 0U) << journal;  // CAP_NET_RAW
  EXPECT_EQ((bounding >> 16) & 1U, 0U) << journal;  // CAP_SYS_MODULE
  EXPECT_EQ((bounding >> 5) & 1U, 1U) << journal;   // CAP_KILL kept

  shell(std::string("systemctl stop ") + k_unit);
  EXPECT_EQ(shell(std::string("systemctl is-active ") + k_unit + " || true"), "inactive\n");
  // The stop handler is the unit's and it ran to its end (systemd forgets the process once the
  // unit is inactive; its log lines stay in the journal).
  const std::string stop_post =
      shell(std::string("systemctl show -p ExecStopPost --value ") + k_unit);
  EXPECT_NE(stop_post.find("argv[]=/usr/bin/tessaline cleanup demo"), std::string::npos)
      << stop_post;
  const std::string after_stop =
      shell(std::string("journalctl -u ") + k_unit + " --no-pager -o cat");
  EXPECT_NE(after_stop.find("tessaline cleanup: done"), std::string::npos) << after_stop;
}

TEST_F(TemplateUnitOnHost, AChangedRootfsFileFailsTheStart) {
  install();
  // "hellO\n" keeps the 6-byte size of "hello\n", so only the hash comparison can catch the
  // change, as the expected message shows.
  write(std::string(k_rootfs) + "/etc/motd", "hellO\n");
  shell(std::string("systemctl start ") + k_unit);
  EXPECT_NE(shell(std::string("systemctl is-active ") + k_unit + " || true"), "active\n");
  EXPECT_EQ(shell(std::string("systemctl show -p ExecMainStatus --value ") + k_unit), "78\n");
  const std::string journal = shell(std::string("journalctl -u ") + k_unit + " --no-pager -o cat");
  EXPECT_NE(journal.find("tessaline run: run-time rootfs integrity check failed (TOCTOU guard): "
                         "rootfs file /etc/motd hash mismatch"),
            std::string::npos)
      << journal;
}

}  // namespace
}  // namespace tessaline::testing
