// The lifecycle commands against a real systemd: the program runs inside the booted test host,
// with the node's default paths there, so the units it writes are loaded and run by the host's
// systemd. A signed busybox image whose payload keeps
// printing goes through create, start, status, logs, list, exec, freeze, thaw, stop, restart and
// destroy, with every lifecycle event reaching the loopback ledger.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "../container_image.hpp"
#include "host_fixture.hpp"
#include "support/loopback_ledger.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

class LifecycleOnHost : public NodeOnHost {
 protected:
  // The node's ledger is the loopback one.
  std::string NodeConfig() const override {
    return "ledger_url: \"" + m_ledger.url() +
           "\"\nlogging:\n  output_path: /run/tessaline/log.json\n";
  }

  ContainerImage busybox_image(const std::string& id) {
    ContainerImage image = BaseImage(
        id, {"/bin/sh", "-c", "i=0; while :; do i=$((i+1)); echo tick $i; sleep 0.2; done"});
    image.add_directory("/bin");
    image.add_file("/bin/busybox", m_busybox, 0755);
    for (const char* applet : {"sh", "sleep", "cat", "hostname", "id"}) {
      image.add_symlink(std::string("/bin/") + applet, "busybox");
    }
    for (const char* dir : {"/usr", "/etc", "/proc", "/sys", "/dev", "/run", "/tmp", "/var"}) {
      image.add_directory(dir);
    }
    image.add_file("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nwww:x:33:33:www:/var:/bin/sh\n");
    image.seal(&m_key);
    return image;
  }

  LoopbackLedger m_ledger{SampleLedgerFixtures()};
};

TEST_F(LifecycleOnHost, ARunningContainerFromCreateToDestroy) {
  store(busybox_image("busy"));
  const std::string unit = "tessaline-busy.service";

  HostRun created = run({"create", "--skip-preflight", "busy"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;

  HostRun started = run({"start", "busy"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err
                                  << host_says("journalctl -u " + unit + " --no-pager | tail -20");
  EXPECT_EQ(started.out, "Starting container: busy\nContainer started successfully.\n");

  HostRun status = run({"status", "busy"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("Active: active (running)"), std::string::npos) << status.out;

  // The payload's lines reach the journal.
  HostRun logs;
  for (int i = 0; i < 50; ++i) {
    logs = run({"logs", "-n", "5", "busy"});
    if (logs.out.find("tick 3") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(logs.exit_code, 0) << logs.err;
  EXPECT_NE(logs.out.find("tick "), std::string::npos) << logs.out;
  EXPECT_LE(std::count(logs.out.begin(), logs.out.end(), '\n'), 6) << logs.out;

  HostRun json = run({"list", "-o", "json"});
  EXPECT_NE(json.out.find("{\"id\":\"busy\",\"name\":\"busy\",\"status\":\"running\",\"mode\":"
                          "\"container\",\"manifest\":\"busy\",\"running\":true,\"fips\":false}"),
            std::string::npos)
      << json.out;
  HostRun table = run({"list"});
  EXPECT_NE(table.out.find(fmt::format("{:<50} {:<10} {:<6}\n", "busy", "running", "")),
            std::string::npos)
      << table.out;

  // exec enters the container: its host name, its users, and the command's exit status.
  HostRun exec = run({"exec", "busy", "--", "hostname"});
  EXPECT_EQ(exec.exit_code, 0) << exec.err;
  EXPECT_EQ(exec.out, "tessaline-busy\n");
  exec = run({"exec", "--user", "www", "busy", "--", "id", "-u"});
  EXPECT_EQ(exec.out, "33\n") << exec.err;
  exec = run({"exec", "busy", "sh", "-c", "exit 7"});
  EXPECT_EQ(exec.exit_code, 7) << exec.err;

  const std::string freeze_file = "/sys/fs/cgroup/system.slice/" + unit + "/cgroup.freeze";
  HostRun frozen = run({"freeze", "busy"});
  EXPECT_EQ(frozen.exit_code, 0) << frozen.err;
  EXPECT_EQ(frozen.out, "Container \"busy\" frozen.\nUse 'tessaline thaw' to resume execution.\n");
  EXPECT_EQ(run({"freeze", "busy"}).out, "Container \"busy\" is already frozen.\n");
  EXPECT_EQ(host_says("cat " + freeze_file), "1\n");
  // Frozen, the payload prints nothing more.
  std::this_thread::sleep_for(300ms);
  const std::string before_wait =
      host_says("journalctl -u " + unit + " -o cat --no-pager | tail -1");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(host_says("journalctl -u " + unit + " -o cat --no-pager | tail -1"), before_wait);

  HostRun thawed = run({"thaw", "busy"});
  EXPECT_EQ(thawed.exit_code, 0) << thawed.err;
  EXPECT_EQ(thawed.out, "Container \"busy\" thawed.\n");
  EXPECT_EQ(run({"thaw", "busy"}).out, "Container \"busy\" is not frozen.\n");
  EXPECT_EQ(host_says("cat " + freeze_file), "0\n");

  HostRun stopped = run({"stop", "busy"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "Stopping container: busy\nContainer stopped successfully.\n");
  EXPECT_NE(host_says("systemctl is-active " + unit), "active\n");

  HostRun restarted = run({"restart", "busy"});
  EXPECT_EQ(restarted.exit_code, 0) << restarted.err;
  EXPECT_EQ(restarted.out, "Restarting container: busy\nContainer restarted successfully.\n");
  EXPECT_EQ(host_says("systemctl is-active " + unit), "active\n");

  HostRun destroyed = run({"destroy", "busy"});
  EXPECT_EQ(destroyed.exit_code, 0) << destroyed.err;
  EXPECT_EQ(destroyed.out,
            "Destroying container: busy\nStopping container...\nRemoving systemd unit...\n"
            "Removing VoriVev...\nContainer destroyed successfully.\n"
            "Note: Blobs remain in CAS. Use 'tessaline cas cleanup' to remove orphaned blobs.\n");
  EXPECT_EQ(host_says("ls /etc/systemd/system/" + unit +
                      " /etc/systemd/nspawn/tessaline-busy.nspawn "
                      "/var/lib/tess/instances/busy 2>/dev/null; ls /var/lib/tess/blobs | wc -l"),
            "2\n");

  // Every recorded action reached the ledger, in order.
  ASSERT_TRUE(m_ledger.wait_for_requests(5, 10s));
  std::vector<std::string> actions;
  for (const LedgerRequest& request : m_ledger.requests()) {
    if (request.method != "POST") continue;
    const size_t at = request.body.find("\"action\":\"");
    if (at != std::string::npos) {
      actions.push_back(request.body.substr(at + 10, request.body.find('"', at + 10) - at - 10));
    }
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"deploy", "freeze", "thaw", "stop", "destroy"}));
}

TEST_F(LifecycleOnHost, StatusOfAnUnknownUnitAndANamespacedContainer) {
  HostRun status = run({"status", "ghost"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("Unit tessaline-ghost.service could not be found."), std::string::npos)
      << status.out;

  store(busybox_image("team/busy"));
  ASSERT_EQ(run({"create", "--skip-preflight", "team/busy"}).exit_code, 0);
  HostRun started = run({"start", "team/busy"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  // The unit is listed under its sanitized ID, running; the stored manifest under its own.
  HostRun json = run({"list", "-o", "json"});
  EXPECT_NE(json.out.find("{\"id\":\"team-busy\",\"name\":\"team-busy\",\"status\":\"running\","),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("{\"id\":\"team/busy\",\"name\":\"team/busy\",\"status\":\"stopped\","),
            std::string::npos)
      << json.out;
  EXPECT_EQ(run({"destroy", "team/busy"}).exit_code, 0);
}

TEST_F(LifecycleOnHost, CreateTwiceAndDestroyOfANeverStartedContainer) {
  store(busybox_image("idle"));
  const std::string unit = "/etc/systemd/system/tessaline-idle.service";
  ASSERT_EQ(run({"create", "--skip-preflight", "idle"}).exit_code, 0);
  const std::string first_unit = host_says("cat " + unit);
  HostRun again = run({"create", "--skip-preflight", "idle"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("failed to create vorivev: vorivev already exists: idle"),
            std::string::npos)
      << again.out << again.err;
  EXPECT_EQ(host_says("cat " + unit), first_unit);

  // Never started: systemd knows the unit only once reloaded, and nothing is stopped.
  HostRun destroyed = run({"destroy", "idle"});
  EXPECT_EQ(destroyed.exit_code, 0) << destroyed.err;
  EXPECT_EQ(destroyed.out,
            "Destroying container: idle\nRemoving systemd unit...\nRemoving VoriVev...\n"
            "Container destroyed successfully.\n"
            "Note: Blobs remain in CAS. Use 'tessaline cas cleanup' to remove orphaned blobs.\n");
  EXPECT_EQ(host_says("ls " + unit + " /var/lib/tess/instances/idle 2>/dev/null | wc -l"), "0\n");
  EXPECT_EQ(host_says("systemctl is-active tessaline-idle.service"), "inactive\n");
}

// systemd marks a failed unit's line in its list; the container is still listed, as failed.
TEST_F(LifecycleOnHost, AFailedContainerIsListedAsFailed) {
  ContainerImage image = busybox_image("crash");
  image.manifest.Runtime.Entrypoint = {"/bin/sh", "-c", "exit 3"};
  image.seal(&m_key);
  store(image);
  ASSERT_EQ(run({"create", "--skip-preflight", "crash"}).exit_code, 0);
  (void)run({"start", "crash"});
  std::string state;
  for (int i = 0; i < 50 && state != "failed\n"; ++i) {
    state = host_says("systemctl is-failed tessaline-crash.service");
    if (state != "failed\n") std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(state, "failed\n");
  HostRun json = run({"list", "-o", "json"});
  EXPECT_NE(json.out.find("{\"id\":\"crash\",\"name\":\"crash\",\"status\":\"failed\","),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("\"status\":\"stopped\""), std::string::npos) << json.out;
  EXPECT_EQ(run({"destroy", "crash"}).exit_code, 0);
}

// systemd-nspawn refuses a tree without /usr: create says so, and the failed start shows the
// refusal from the unit's journal instead of only pointing at it.
TEST_F(LifecycleOnHost, AnImageWithoutUsrIsWarnedOfAndItsFailedStartExplained) {
  ContainerImage image = BaseImage("nousr", {"/bin/sh", "-c", "echo never"});
  image.add_directory("/bin");
  image.add_file("/bin/busybox", m_busybox, 0755);
  image.add_symlink("/bin/sh", "busybox");
  for (const char* dir : {"/etc", "/proc", "/sys", "/dev", "/run", "/tmp", "/var"}) {
    image.add_directory(dir);
  }
  image.seal(&m_key);
  store(image);
  HostRun created = run({"create", "--skip-preflight", "nousr"});
  ASSERT_EQ(created.exit_code, 0) << created.out << created.err;
  EXPECT_NE(created.out.find("WARNING: manifest nousr has no /usr directory; systemd-nspawn will "
                             "refuse to start a container from it\n"),
            std::string::npos)
      << created.out;

  HostRun started = run({"start", "nousr"});
  EXPECT_EQ(started.exit_code, 1);
  const size_t last = started.err.rfind("Error: failed to start container: ");
  ASSERT_NE(last, std::string::npos) << started.err;
  const std::string report = started.err.substr(last);
  const std::string heading = "\nLast lines of the journal of tessaline-nousr.service:\n  ";
  const size_t notes = report.find(heading);
  ASSERT_NE(notes, std::string::npos) << report;
  EXPECT_NE(report.find("/usr", notes), std::string::npos) << report;
  EXPECT_EQ(run({"destroy", "nousr"}).exit_code, 0);
}

// A start handler that fails before it is ready never has its Type=notify unit taken for
// started, whatever control characters the instance name holds: systemd ends a notification line
// at a carriage return as well as at a line feed.
TEST_F(LifecycleOnHost, NoControlCharacterInAnInstanceNameForgesReadiness) {
  std::string program;
  for (const std::string& word : ProgramInHost()) program += ShellQuote(word) + " ";
  // printf formats: the name as the shell hands it over.
  for (const char* name : {"x\\rREADY=1", "x\\nREADY=1", "x\\r\\nREADY=1"}) {
    SCOPED_TRACE(name);
    const std::string started =
        host_says("systemd-run --unit=forged-ready -p Type=notify -p NotifyAccess=main " + program +
                  "run --systemd --name \"$(printf '" + name +
                  "')\" >/dev/null 2>&1 && echo started || echo refused");
    EXPECT_EQ(started, "refused\n");
    // The handler ran to its configuration error (no spec for the instance), unready.
    EXPECT_EQ(host_says("systemctl show -p ExecMainStatus --value forged-ready"), "78\n");
    host_says("systemctl stop forged-ready; systemctl reset-failed forged-ready; true");
  }
}

TEST_F(LifecycleOnHost, DeployCreatesAndStartsInOneStep) {
  store(busybox_image("busy"));
  ASSERT_TRUE(m_host->WriteFile("/etc/tess/api.env", "GREETING=hello there\n# note\n"));
  HostRun deployed = run({"deploy", "busy", "--name", "api", "--env-file", "/etc/tess/api.env",
                          "--port", "8080:80", "--skip-preflight"});
  EXPECT_EQ(deployed.exit_code, 0) << deployed.err;
  EXPECT_EQ(deployed.out, "{\"id\":\"api\",\"status\":\"running\"}\n");
  EXPECT_NE(deployed.err.find("Starting container: api\nContainer deployed successfully.\n"),
            std::string::npos)
      << deployed.err;
  EXPECT_EQ(host_says("systemctl is-active tessaline-api.service"), "active\n");
  EXPECT_NE(host_says("cat /etc/systemd/system/tessaline-api.service").find("GREETING=hello there"),
            std::string::npos);
  EXPECT_EQ(host_says("ls -d /var/lib/tess/instances/api"), "/var/lib/tess/instances/api\n");

  // Deployed again while it exists: the VoriVev step refuses.
  HostRun again = run({"deploy", "busy", "--name", "api", "--skip-preflight"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out,
            "{\"code\":\"VORIVEV_ERROR\",\"error\":true,\"message\":\"failed to create vorivev: "
            "vorivev already exists: api\"}\n");
  ASSERT_TRUE(m_ledger.wait_for_requests(1, 10s));
  EXPECT_EQ(run({"destroy", "api"}).exit_code, 0);
}

}  // namespace
}  // namespace tessaline::testing
