// The runtime manager driving a real systemd: a container unit whose ExecStart is systemd-nspawn
// on a busybox root is started, seen running, logged and stopped through the host's own
// systemctl and journalctl, and the smart daemon-reload is counted through a systemctl wrapper
// that records its calls before running the real one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "host_fixture.hpp"
#include "runtime/manager.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_id = "e2e/web:1";
constexpr const char* k_unit = "tessaline-e2e-web-1.service";
constexpr const char* k_rootfs = "/srv/busybox-root";

// A container unit in the form the unit generator writes, with a payload that says it started.
std::string container_unit(const std::string& description) {
  return "[Unit]\nDescription=" + description +
         "\n\n[Service]\nType=notify\nKillMode=mixed\nNotifyAccess=all\nDelegate=yes\n"
         "ExecStart=/usr/bin/systemd-nspawn --quiet --keep-unit --register=no "
         "--machine=tessaline-e2e-web-1 --directory=" +
         std::string(k_rootfs) +
         " --private-network /bin/sh -c \"echo payload started; exec sleep 1000\"\n"
         "\n[Install]\nWantedBy=multi-user.target\n";
}

class RuntimeOnHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestHost* host = SharedTestHost(s_boot_error);
    if (host == nullptr) return;
    // A busybox root for the container, made from the host's own static busybox.
    auto made =
        host->Shell(std::string("set -e; r=") + k_rootfs +
                    "; mkdir -p $r/bin $r/usr $r/etc; cp /bin/busybox $r/bin/;"
                    " for a in sh echo sleep cat env ls; do ln -sf busybox $r/bin/$a; done");
    if (!made || !made->success()) s_boot_error = "cannot make the busybox root";
  }

  void SetUp() override {
    s_host = SharedTestHost(s_boot_error);
    ASSERT_TRUE(s_host != nullptr && s_boot_error.empty()) << s_boot_error;
    // Each case starts from a host without the container and without reload markers.
    auto cleaned = s_host->Shell(std::string("systemctl stop ") + k_unit +
                                 " 2>/dev/null; rm -rf /run/tessaline /etc/systemd/system/" +
                                 k_unit + "; systemctl daemon-reload");
    ASSERT_TRUE(cleaned && cleaned->success());
    m_calls = m_dir / "systemctl.calls";
    m_options = HostManagerOptions(*s_host, m_dir, m_calls, &m_out);
  }

  int reloads() const {
    std::istringstream in(read_file(m_calls));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "daemon-reload";
    return n;
  }

  void install_unit(const std::string& description) {
    auto written = s_host->WriteFile(std::string("/etc/systemd/system/") + k_unit,
                                     container_unit(description));
    ASSERT_TRUE(written) << written.error().message();
  }

  std::string host_says(const std::string& script) {
    auto ran = s_host->Shell(script);
    return ran ? ran->stdout_data : ran.error().message();
  }

  static inline TestHost* s_host = nullptr;
  static inline std::string s_boot_error;
  TempDir m_dir;
  std::string m_calls;
  runtime::ManagerOptions m_options;
  std::ostringstream m_out;
};

TEST_F(RuntimeOnHost, StartedContainerIsSeenLoggedAndStopped) {
  install_unit("Tessaline Container: e2e/web:1 v1");
  runtime::Manager manager(m_options);
  auto started = manager.Start(k_id);
  ASSERT_TRUE(started) << started.error().message() << "\n"
                       << host_says(std::string("journalctl -u ") + k_unit + " --no-pager");
  EXPECT_TRUE(manager.IsRunning(k_id));

  // The payload's output reaches the journal (which may take a moment).
  bool logged = false;
  for (int i = 0; i < 100 && !logged; ++i) {
    m_out.str("");
    ASSERT_TRUE(manager.Logs(k_id, 50, false));
    logged = m_out.str().find("payload started") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(logged) << m_out.str();

  runtime::StatusResult status = manager.Status(k_id);
  EXPECT_FALSE(status.Err.has_value()) << status.Err->message();
  EXPECT_NE(status.Text.find("Active: active (running)"), std::string::npos) << status.Text;
  EXPECT_NE(status.Text.find(k_unit), std::string::npos) << status.Text;

  auto listed = manager.ListContainers();
  ASSERT_TRUE(listed);
  EXPECT_NE(std::find(listed->begin(), listed->end(),
                      runtime::ContainerInfo{"e2e-web-1", "active", true, false}),
            listed->end());

  ASSERT_TRUE(manager.Stop(k_id));
  EXPECT_FALSE(manager.IsRunning(k_id));
  status = manager.Status(k_id);
  ASSERT_TRUE(status.Err.has_value());
  EXPECT_EQ(status.Err->message(), "exit status 3");
  // systemd-nspawn ends a stopped container with a failure status: the unit is failed, or
  // inactive when systemd has already reset it.
  EXPECT_TRUE(status.Text.find("Active: failed") != std::string::npos ||
              status.Text.find("Active: inactive") != std::string::npos)
      << status.Text;
  listed = manager.ListContainers();
  ASSERT_TRUE(listed);
  for (const auto& info : *listed) {
    if (info.ManifestID == "e2e-web-1") EXPECT_FALSE(info.Running) << info.Status;
  }
}

TEST_F(RuntimeOnHost, SystemdReloadsOnlyForAChangedUnit) {
  install_unit("first description");
  ASSERT_TRUE(runtime::Manager(m_options).Start(k_id));
  EXPECT_EQ(reloads(), 1);
  ASSERT_TRUE(runtime::Manager(m_options).Stop(k_id));

  // A later invocation with the unit unchanged: the marker spares the reload.
  ASSERT_TRUE(runtime::Manager(m_options).Start(k_id));
  EXPECT_EQ(reloads(), 1);
  ASSERT_TRUE(runtime::Manager(m_options).Stop(k_id));

  // Rewritten: systemd is reloaded and runs the new text.
  install_unit("second description");
  EXPECT_EQ(host_says(std::string("systemctl show -p NeedDaemonReload ") + k_unit),
            "NeedDaemonReload=yes\n");
  ASSERT_TRUE(runtime::Manager(m_options).Start(k_id));
  EXPECT_EQ(reloads(), 2);
  EXPECT_EQ(host_says(std::string("systemctl show -p NeedDaemonReload ") + k_unit),
            "NeedDaemonReload=no\n");
  EXPECT_EQ(host_says(std::string("systemctl show -p Description ") + k_unit),
            "Description=second description\n");
  EXPECT_TRUE(runtime::Manager(m_options).IsRunning(k_id));

  // Restart always reloads.
  ASSERT_TRUE(runtime::Manager(m_options).Restart(k_id));
  EXPECT_EQ(reloads(), 3);
  EXPECT_TRUE(runtime::Manager(m_options).IsRunning(k_id));
  ASSERT_TRUE(runtime::Manager(m_options).Stop(k_id));
}

TEST_F(RuntimeOnHost, UnknownContainerFailsWithSystemdsMessage) {
  runtime::Manager manager(m_options);
  auto started = manager.Start("e2e/none");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "failed to start container: Failed to start tessaline-e2e-none.service: Unit "
            "tessaline-e2e-none.service not found.: exit status 5");
  // No unit file to hash: a plain reload was run first.
  EXPECT_EQ(reloads(), 1);
  EXPECT_FALSE(manager.IsRunning("e2e/none"));
  auto stopped = manager.Stop("e2e/none");
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().message().find("failed to stop container: "), std::string::npos);
}

}  // namespace
}  // namespace tessaline::testing
