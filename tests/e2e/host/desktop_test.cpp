// The desktop command against a real systemd and real display sockets: an Xvfb started outside
// the host serves the host's /tmp/.X11-unix/X0, Wayland and PipeWire sockets are real Unix sockets
// in the host's run-time directory, and the container started from the unit sees them.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "../container_image.hpp"
#include "host_fixture.hpp"
#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

// Xvfb on display :0 in a mount and network namespace of its own, its socket directory being the
// one the host sees as /tmp/.X11-unix; stopped with the object.
class OutsideXvfb {
 public:
  explicit OutsideXvfb(const std::string& socket_dir) : m_socket(socket_dir + "/X0") {
    m_pid = ::fork();
    if (m_pid == 0) {
      const std::string script =
          "mkdir -p /tmp/.X11-unix && mount --bind \"$1\" /tmp/.X11-unix && exec Xvfb :0 "
          "-nolisten tcp -nolock -screen 0 640x480x24";
      ::execlp("unshare", "unshare", "--mount", "--net", "--propagation", "private", "sh", "-c",
               script.c_str(), "sh", socket_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OutsideXvfb() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::unlink(m_socket.c_str());
  }
  // Waits for the server's socket; false when the server ended first.
  bool ready() {
    // Bounded only so that a server that hangs cannot hang the test.
    for (int i = 0; i < 600; ++i) {
      struct stat info {};
      if (::stat(m_socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  std::string m_socket;
  pid_t m_pid = -1;
};

// A listening Unix socket at `path` (created through the host's root as this machine sees it).
util::UniqueFd listening_socket(const std::string& path) {
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return util::UniqueFd();
  }
  return fd;
}

class DesktopOnHost : public NodeOnHost {
 protected:
  // `with_usr` false: a tree systemd-nspawn refuses to start.
  void store_image(const std::string& id, bool with_usr = true) {
    // The payload says which display and run-time directory it was given.
    ContainerImage image = BaseImage(
        id, {"/bin/sh", "-c",
             "echo \"display=$DISPLAY wayland=$WAYLAND_DISPLAY runtime=$XDG_RUNTIME_DIR\"; "
             "while :; do sleep 1; done"});
    image.add_directory("/bin");
    image.add_file("/bin/busybox", m_busybox, 0755);
    for (const char* applet : {"sh", "sleep"}) {
      image.add_symlink(std::string("/bin/") + applet, "busybox");
    }
    if (with_usr) image.add_directory("/usr");
    for (const char* dir : {"/etc", "/proc", "/sys", "/dev", "/run", "/tmp", "/var"}) {
      image.add_directory(dir);
    }
    image.seal(&m_key);
    store(image);
  }

  // What a command run in the container printed (through exec, as a user would look).
  std::string in_container(const std::string& id, const std::string& script) {
    return run({}, {"exec", id, "--", "sh", "-c", script}).out;
  }

  // The payload's first line in the journal (it may take a moment to get there).
  std::string payload_says(const std::string& id) {
    std::string line;
    for (int i = 0; i < 100 && line.empty(); ++i) {
      line = host_says("journalctl -u tessaline-" + id +
                       ".service -o cat --no-pager | grep -m1 '^display='");
      if (line.empty()) std::this_thread::sleep_for(100ms);
    }
    return line;
  }
};

TEST_F(DesktopOnHost, AnX11ContainerSeesTheDisplaySocketAndASecondRunLeavesItAlone) {
  ASSERT_FALSE(HostX11SocketDir().empty());
  OutsideXvfb xvfb(HostX11SocketDir());
  ASSERT_TRUE(xvfb.ready()) << "Xvfb did not start";
  ASSERT_EQ(host_says("test -S /tmp/.X11-unix/X0 && echo socket"), "socket\n");
  store_image("desk");

  HostRun desk = run({"DISPLAY=:0"}, {"desktop", "--skip-preflight", "desk"});
  ASSERT_EQ(desk.exit_code, 0) << desk.out << desk.err
                               << host_says("journalctl -u tessaline-desk --no-pager | tail");
  EXPECT_EQ(desk.out,
            "Creating desktop container: desk\n"
            "Detecting desktop environment...\n"
            "  Display: x11\n"
            "  Audio:   none\n"
            "  GPU:     false (0 devices)\n"
            "Verifying signature...\n"
            "Skipping pre-flight checks (--skip-preflight)\n"
            "Creating VoriVev...\n"
            "Generating systemd unit with desktop passthrough...\n"
            "  Bind mounts: 2\n"
            "Starting container...\n"
            "\n"
            "Desktop container desk is running.\n");
  const std::string unit = host_says("cat /etc/systemd/system/tessaline-desk.service");
  EXPECT_NE(unit.find("--bind-ro=/tmp/.X11-unix:/tmp/.X11-unix"), std::string::npos) << unit;
  EXPECT_NE(unit.find("DISPLAY=:0"), std::string::npos) << unit;
  EXPECT_EQ(host_says("systemctl is-active tessaline-desk.service"), "active\n");
  EXPECT_EQ(in_container("desk", "test -S /tmp/.X11-unix/X0 && echo socket"), "socket\n");
  EXPECT_EQ(payload_says("desk"), "display=:0 wayland= runtime=/run/user/1000\n");

  // Again while it runs: refused at the VoriVev step, the running container untouched.
  const std::string pid_before = host_says("systemctl show -p MainPID tessaline-desk.service");
  HostRun again = run({"DISPLAY=:0"}, {"desktop", "--skip-preflight", "desk"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("failed to create vorivev: vorivev already exists: desk"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.out.substr(again.out.size() - std::string("Creating VoriVev...\n").size()),
            "Creating VoriVev...\n")
      << again.out;
  EXPECT_EQ(host_says("systemctl is-active tessaline-desk.service"), "active\n");
  EXPECT_EQ(host_says("systemctl show -p MainPID tessaline-desk.service"), pid_before);
  EXPECT_EQ(host_says("cat /etc/systemd/system/tessaline-desk.service"), unit);
  EXPECT_EQ(run({}, {"destroy", "desk"}).exit_code, 0);
}

TEST_F(DesktopOnHost, WaylandAndPipeWireFromTheRunTimeDirectory) {
  ASSERT_EQ(host_says("mkdir -p -m 0700 /run/user/0 && echo made"), "made\n");
  util::UniqueFd wayland = listening_socket(m_host->root() + "/run/user/0/wayland-0");
  util::UniqueFd pipewire = listening_socket(m_host->root() + "/run/user/0/pipewire-0");
  ASSERT_TRUE(wayland && pipewire);
  store_image("wl");
  store_image("wl-quiet");
  const std::vector<std::string> env = {"XDG_RUNTIME_DIR=/run/user/0", "WAYLAND_DISPLAY=wayland-0"};

  HostRun desk = run(env, {"desktop", "--skip-preflight", "wl"});
  ASSERT_EQ(desk.exit_code, 0) << desk.out << desk.err;
  EXPECT_NE(desk.out.find("  Display: wayland\n  Audio:   pipewire\n"), std::string::npos)
      << desk.out;
  EXPECT_NE(desk.out.find("  Bind mounts: 3\n"), std::string::npos) << desk.out;
  const std::string unit = host_says("cat /etc/systemd/system/tessaline-wl.service");
  for (const char* expected : {"--bind=/run/user/0/wayland-0:/run/user/1000/wayland-0",
                               "--bind=/run/user/0/pipewire-0:/run/user/1000/pipewire-0",
                               "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}) {
    EXPECT_NE(unit.find(expected), std::string::npos) << expected << "\n" << unit;
  }
  EXPECT_EQ(in_container("wl",
                         "for s in wayland-0 pipewire-0; do test -S /run/user/1000/$s && "
                         "echo $s; done"),
            "wayland-0\npipewire-0\n");
  EXPECT_EQ(payload_says("wl"), "display= wayland=wayland-0 runtime=/run/user/1000\n");

  // Without audio: no PipeWire socket, but the run-time directory still for the display.
  HostRun quiet = run(env, {"desktop", "--skip-preflight", "--no-audio", "--no-gpu", "wl-quiet"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.out << quiet.err;
  EXPECT_NE(quiet.out.find("  Bind mounts: 2\n"), std::string::npos) << quiet.out;
  const std::string quiet_unit = host_says("cat /etc/systemd/system/tessaline-wl-quiet.service");
  EXPECT_EQ(quiet_unit.find("pipewire"), std::string::npos) << quiet_unit;
  EXPECT_EQ(quiet_unit.find("PULSE_SERVER"), std::string::npos) << quiet_unit;
  EXPECT_NE(quiet_unit.find("XDG_RUNTIME_DIR=/run/user/1000"), std::string::npos) << quiet_unit;
  EXPECT_EQ(run({}, {"destroy", "wl"}).exit_code, 0);
  EXPECT_EQ(run({}, {"destroy", "wl-quiet"}).exit_code, 0);
}

// The manager's error names the failed start; the command adds no second copy of that context.
TEST_F(DesktopOnHost, AFailedStartSaysSoOnceWithTheJournalsReason) {
  ASSERT_EQ(host_says("mkdir -p -m 0700 /run/user/0 && echo made"), "made\n");
  util::UniqueFd wayland = listening_socket(m_host->root() + "/run/user/0/wayland-0");
  ASSERT_TRUE(wayland);
  store_image("nousr", false);

  HostRun desk = run({"XDG_RUNTIME_DIR=/run/user/0", "WAYLAND_DISPLAY=wayland-0"},
                     {"desktop", "--skip-preflight", "nousr"});
  EXPECT_EQ(desk.exit_code, 1);
  EXPECT_NE(desk.out.find("Starting container...\n"), std::string::npos) << desk.out;
  EXPECT_EQ(desk.out.find("is running"), std::string::npos) << desk.out;
  const size_t last = desk.err.rfind("Error: ");
  ASSERT_NE(last, std::string::npos) << desk.err;
  const std::string report = desk.err.substr(last);
  EXPECT_EQ(report.rfind("Error: failed to start container: Job for tessaline-nousr.service ", 0),
            0u)
      << report;
  const std::string context = "failed to start container";
  EXPECT_EQ(report.find(context, report.find(context) + 1), std::string::npos) << report;
  const size_t notes = report.find("\nLast lines of the journal of tessaline-nousr.service:\n  ");
  ASSERT_NE(notes, std::string::npos) << report;
  EXPECT_NE(report.find("/usr", notes), std::string::npos) << report;
  EXPECT_EQ(run({}, {"destroy", "nousr"}).exit_code, 0);
}

// The pre-flight asks the configured ledger with the token of TESSALINE_LEDGER_TOKEN, never with
// the configured API key: the ledger takes any other Authorization header (or one when it
// expects none) as a violation.
TEST_F(DesktopOnHost, ThePreflightAsksTheLedgerWithTheTokenVariable) {
  ASSERT_EQ(host_says("mkdir -p -m 0700 /run/user/0 && echo made"), "made\n");
  util::UniqueFd wayland = listening_socket(m_host->root() + "/run/user/0/wayland-0");
  ASSERT_TRUE(wayland);
  struct Case {
    std::vector<std::string> env;
    std::string token;
  };
  const std::vector<std::string> display = {"XDG_RUNTIME_DIR=/run/user/0",
                                            "WAYLAND_DISPLAY=wayland-0"};
  std::vector<std::string> with_token = display;
  with_token.push_back("TESSALINE_LEDGER_TOKEN=desk-token");
  for (const Case& c : {Case{with_token, "desk-token"}, Case{display, ""}}) {
    SCOPED_TRACE(c.token);
    LoopbackLedger ledger(SampleLedgerFixtures(), {.token = c.token});
    ASSERT_TRUE(m_host->WriteFile("/etc/tess/config.yaml",
                                  "ledger_url: \"" + ledger.url() +
                                      "\"\nledger_api_key: config-key\nlogging:\n  "
                                      "output_path: /run/tessaline/log.json\n"));
    store_image("nginx-alpine");

    HostRun desk = run(c.env, {"desktop", "nginx-alpine"});
    EXPECT_EQ(desk.exit_code, 0) << desk.out << desk.err;
    const size_t checks = desk.out.find("Running pre-flight attestation checks...\n  + ");
    EXPECT_NE(checks, std::string::npos) << desk.out;
    EXPECT_LT(checks, desk.out.find("Creating VoriVev...\n")) << desk.out;
    EXPECT_EQ(desk.out.find("  x "), std::string::npos) << desk.out;
    const std::vector<LedgerRequest> asked = ledger.requests();
    EXPECT_GT(asked.size(), 0u);
    for (const LedgerRequest& request : asked) {
      EXPECT_EQ(request.header("Authorization").value_or(""),
                c.token.empty() ? "" : "Bearer " + c.token)
          << request.target;
      // The desktop command records no deployment.
      EXPECT_NE(request.method, "POST") << request.target;
    }
    EXPECT_EQ(ledger.take_violations(), std::vector<std::string>{});
    EXPECT_EQ(run({"destroy", "nginx-alpine"}).exit_code, 0);
    // destroy records its event with the configured key, which is not what this case is about.
    ledger.wait_for_requests(asked.size() + 1, std::chrono::seconds(5));
    (void)ledger.take_violations();
  }
}

TEST_F(DesktopOnHost, WithoutADisplayItStopsBeforeTheManifest) {
  const std::string detected =
      "Creating desktop container: ghost\n"
      "Detecting desktop environment...\n"
      "  Display: none\n"
      "  Audio:   none\n"
      "  GPU:     false (0 devices)\n";
  const std::string refusal =
      "no display server detected; desktop containers require Wayland, X11, or WSLg";
  // No manifest "ghost" is stored: a lookup would have failed differently.
  HostRun plain = run({}, {"desktop", "ghost"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, detected);
  EXPECT_NE(plain.err.find(refusal), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("sudo"), std::string::npos) << plain.err;

  HostRun sudo = run({"SUDO_USER=alice"}, {"desktop", "ghost"});
  EXPECT_EQ(sudo.exit_code, 1);
  EXPECT_EQ(sudo.out, detected);
  EXPECT_NE(sudo.err.find(refusal + "\nsudo did not pass on DISPLAY, WAYLAND_DISPLAY and "
                                    "XDG_RUNTIME_DIR (it resets the environment); keep them "
                                    "with:\n  sudo --preserve-env=DISPLAY,WAYLAND_DISPLAY,"
                                    "XDG_RUNTIME_DIR tessaline desktop ghost"),
            std::string::npos)
      << sudo.err;
}

}  // namespace
}  // namespace tessaline::testing
