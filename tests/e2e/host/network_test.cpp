// Container networking on a booted systemd with a network namespace of its own (nothing reaches
// this machine's network): `tessaline network setup` runs the shipped network library, which makes
// the bridge, forwarding and NAT; containers whose units have no private network get addresses of
// their own from it, reach each other and the gateway, publish a port the host can use, and give
// everything back when they stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "host_fixture.hpp"
#include "runtime/manager.hpp"
#include "shared/manifest.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"
#include "util/fs.hpp"

namespace tessaline::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* k_library = "/opt/tessaline/lib/network.sh";
constexpr const char* k_state = "/var/run/tess/network.json";

// A web server that answers with its own name; `a` publishes its port 80 as the host's 8080.
std::string web_manifest(const std::string& id, const std::string& ports) {
  return R"({
  "id": ")" +
         id + R"(",
  "version": "1",
  "format_version": "3.0",
  "runtime": {"entrypoint": ["/bin/httpd", "-f", "-p", "80", "-h", "/www"]},
  "deployment_specs": {"tessaline": {
    "nspawn_options": {"private_network": false},
    "network_hints": {"ports": [)" +
         ports + R"(]},
    "restart_policy": "never"
  }}
})";
}

class NetworkOnHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestHostOptions options = ProgramHostOptions();
    options.private_network = true;
    auto booted = TestHost::Boot(options);
    if (!booted) {
      s_error = booted.error().message();
      return;
    }
    s_host = std::move(*booted).release();
    auto library = s_host->WriteFile(
        k_library, *util::ReadFile(std::string(TESSALINE_SOURCE_DIR) + "/packaging/network.sh"),
        0755);
    auto made = s_host->Shell(
        "set -e; for c in a b; do r=/srv/net-$c; mkdir -p $r/bin $r/usr $r/www $r/proc $r/etc;"
        " cp /bin/busybox $r/bin/; ln -sf busybox $r/bin/httpd; ln -sf busybox $r/bin/sh;"
        " echo \"served by $c\" >$r/www/index.html; done;"
        " mkdir -p /srv/gateway; echo 'the gateway' >/srv/gateway/index.html");
    if (!library || !made || !made->success()) s_error = "cannot install the library or the roots";
  }

  static void TearDownTestSuite() {
    delete s_host;
    s_host = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_host != nullptr && s_error.empty()) << s_error;
    m_options = HostManagerOptions(*s_host, m_dir, m_dir / "systemctl.calls", &m_out);
  }

  void TearDown() override {
    for (const std::string& id : m_started) {
      (void)runtime::Manager(m_options).Stop(id);
      (void)unit::Generator(settings()).Remove(id);
    }
  }

  unit::GeneratorSettings settings() const {
    unit::GeneratorSettings settings;
    settings.unitDir = s_host->root() + "/etc/systemd/system";
    settings.nspawnDir = s_host->root() + "/etc/systemd/nspawn";
    settings.decideOwnership = [](const std::string&) -> util::Result<std::string> {
      return std::string("chown");
    };
    return settings;
  }

  // Runs this build's program inside the host.
  util::ProcessResult program(std::vector<std::string> args) {
    std::vector<std::string> argv = ProgramInHost();
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = s_host->Run(argv);
    EXPECT_TRUE(ran) << ran.error().message();
    return ran ? *ran : util::ProcessResult{};
  }

  std::string shell(const std::string& script) {
    auto ran = s_host->Shell(script);
    EXPECT_TRUE(ran) << ran.error().message();
    if (!ran) return {};
    EXPECT_TRUE(ran->success()) << script << "\n" << ran->stdout_data << ran->stderr_data;
    return ran->stdout_data;
  }

  void start(const std::string& id, const std::string& rootfs, const std::string& ports) {
    shared::TessalineManifest manifest;
    auto decoded = manifest.UnmarshalJSON(web_manifest(id, ports));
    ASSERT_TRUE(decoded) << decoded.error().message();
    auto generated = unit::Generator(settings()).GenerateV2(manifest, rootfs);
    ASSERT_TRUE(generated) << generated.error().message();
    m_started.push_back(id);
    auto started = runtime::Manager(m_options).Start(id);
    ASSERT_TRUE(started) << started.error().message();
  }

  // The state file once `done` holds for it (or as it is after 30 seconds).
  std::string state_when(const std::function<bool(const std::string&)>& done) {
    std::string state;
    for (int i = 0; i < 300; ++i) {
      state = shell(std::string("cat ") + k_state + " 2>/dev/null || true");
      if (done(state)) break;
      std::this_thread::sleep_for(100ms);
    }
    return state;
  }

  static inline TestHost* s_host = nullptr;
  static inline std::string s_error;
  TempDir m_dir;
  runtime::ManagerOptions m_options;
  std::ostringstream m_out;
  std::vector<std::string> m_started;
};

// The container's address in the state file.
std::string address_of(const std::string& state, const std::string& machine) {
  std::smatch found;
  const std::regex pattern("\"" + machine + "\": \\{\\s*\"address\": \"([0-9.]+)\"");
  return std::regex_search(state, found, pattern) ? found[1].str() : std::string();
}

// A command that prints the body of GET / from address:port, failing after 5 seconds.
std::string http_get(const std::string& address, int port) {
  return "timeout 5 bash -c 'exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) +
         "; printf \"GET / HTTP/1.0\\r\\n\\r\\n\" >&3; sed \"1,/^\\r\\$/d\" <&3'";
}

TEST_F(NetworkOnHost, ContainersOnTheBridgeGetAddressesReachEachOtherAndPublishPorts) {
  // Set-up, twice: the second run changes nothing.
  util::ProcessResult setup = program({"network", "setup"});
  ASSERT_EQ(setup.exit_code, 0) << setup.stdout_data << setup.stderr_data;
  EXPECT_EQ(
      setup.stdout_data,
      "Setting up bridge: tessbr0\nBridge tessbr0 ready: 10.89.0.1/24, NAT for 10.89.0.0/24\n");
  const std::string rules = shell("nft list ruleset");
  const std::string state = shell(std::string("cat ") + k_state);
  EXPECT_EQ(state,
            "{\n  \"bridges\": {\n    \"tessbr0\": {\n      \"gateway\": \"10.89.0.1\",\n"
            "      \"subnet\": \"10.89.0.0/24\"\n    }\n  },\n  \"containers\": {}\n}\n");
  EXPECT_NE(rules.find("ip saddr 10.89.0.0/24 ip daddr != 10.89.0.0/24 masquerade"),
            std::string::npos)
      << rules;
  EXPECT_EQ(shell("cat /proc/sys/net/ipv4/ip_forward"), "1\n");
  EXPECT_EQ(shell("ip -4 -o addr show dev tessbr0 | awk '{print $4}'"), "10.89.0.1/24\n");
  ASSERT_EQ(program({"network", "setup", "tessbr0"}).exit_code, 0);
  EXPECT_EQ(shell("nft list ruleset"), rules);
  EXPECT_EQ(shell(std::string("cat ") + k_state), state);

  // The program shows the state file as it is, keys sorted.
  util::ProcessResult shown = program({"network", "status", "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.stderr_data;
  EXPECT_EQ(shown.stdout_data, state);

  // Something listening on the gateway, for the containers to reach.
  shell("busybox httpd -p 10.89.0.1:8081 -h /srv/gateway");

  ASSERT_NO_FATAL_FAILURE(
      start("net/a", "/srv/net-a", R"({"host": 8080, "container": 80, "protocol": "tcp"})"));
  ASSERT_NO_FATAL_FAILURE(start("net/b", "/srv/net-b", ""));
  const std::string attached = state_when([](const std::string& s) {
    return !address_of(s, "tessaline-net-a").empty() && !address_of(s, "tessaline-net-b").empty();
  });
  const std::string a = address_of(attached, "tessaline-net-a");
  const std::string b = address_of(attached, "tessaline-net-b");
  ASSERT_FALSE(a.empty() || b.empty()) << attached << shell("journalctl -n 60 --no-pager");
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("10\\.89\\.0\\.([2-9]|[1-9][0-9]+)"))) << a;
  EXPECT_TRUE(std::regex_match(b, std::regex("10\\.89\\.0\\.([2-9]|[1-9][0-9]+)"))) << b;
  EXPECT_NE(attached.find("\"ports\": [\"tcp:8080:80\"]"), std::string::npos) << attached;

  // From inside a's network namespace: b and the gateway answer; the default route is the bridge.
  const std::string leader_a =
      shell("machinectl show --property=Leader --value tessaline-net-a | tr -d '\\n'");
  const std::string in_a = "nsenter -t " + leader_a + " -n ";
  EXPECT_EQ(shell(in_a + http_get(b, 80)), "served by b\n");
  EXPECT_EQ(shell(in_a + http_get("10.89.0.1", 8081)), "the gateway\n");
  EXPECT_EQ(shell(in_a + "ip route show default"), "default via 10.89.0.1 dev host0 \n");
  // a's published port answers from the host's side, on the host's own address.
  EXPECT_EQ(shell(http_get("10.89.0.1", 8080)), "served by a\n");

  // The program runs the library's own status view.
  util::ProcessResult status = program({"network", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.stderr_data;
  EXPECT_NE(status.stdout_data.find("tessaline-net-a"), std::string::npos) << status.stdout_data;

  // Stopped: the state file and the rules are as they were before.
  for (const std::string& id : m_started) ASSERT_TRUE(runtime::Manager(m_options).Stop(id));
  const std::string released = state_when([&](const std::string& s) { return s == state; });
  EXPECT_EQ(released, state);
  EXPECT_EQ(shell("nft list ruleset"), rules);
}

// Six attaches at once, each for a stand-in container: a process in a network namespace of its
// own holding the host0 end of a veth pair whose other end is on the bridge, found through
// MAINPID as the library finds a unit's container when systemd-machined does not know it.
TEST_F(NetworkOnHost, AttachesAtOnceNeverShareAnAddress) {
  ASSERT_EQ(program({"network", "setup"}).exit_code, 0);
  const std::string before = shell(std::string("cat ") + k_state);
  const std::string rules = shell("nft list ruleset");
  shell(R"sh(set -e; rm -rf /run/fake; mkdir /run/fake
    for i in 1 2 3 4 5 6; do
      sh -c 'unshare -n sleep 300 & wait' </dev/null >/dev/null 2>&1 &
      main=$!; echo $main >/run/fake/$i.main
      own=$(readlink /proc/$main/ns/net); child=""
      while [ -z "$child" ]; do
        for c in $(cat /proc/$main/task/$main/children); do
          [ "$(readlink /proc/$c/ns/net)" != "$own" ] && child=$c
        done
        [ -n "$child" ] || sleep 0.02
      done
      echo $child >/run/fake/$i.child
      ip link add vf$i type veth peer name host0 netns $child
      ip link set dev vf$i master tessbr0 up
    done)sh");
  shell(std::string("lib=") + k_library + R"sh(; pids=""
    for i in 1 2 3 4 5 6; do
      MAINPID=$(cat /run/fake/$i.main) bash $lib attach fake$i "" 5 tessbr0 tcp:900$i:80 \
        >/run/fake/$i.out 2>&1 &
      pids="$pids $!"
    done
    for p in $pids; do wait $p || { cat /run/fake/*.out; exit 1; }; done)sh");

  const std::string state = shell(std::string("cat ") + k_state);
  std::set<std::string> addresses;
  for (int i = 1; i <= 6; ++i) {
    const std::string machine = "fake" + std::to_string(i);
    const std::string address = address_of(state, machine);
    ASSERT_FALSE(address.empty()) << machine << "\n" << state;
    EXPECT_TRUE(addresses.insert(address).second) << address << " given twice:\n" << state;
    // The address the state file records is the one the container's interface has.
    EXPECT_EQ(shell("nsenter -t $(cat /run/fake/" + std::to_string(i) +
                    ".child) -n ip -4 -o addr show dev host0 | awk '{print $4}'"),
              address + "/24\n");
  }
  EXPECT_EQ(shell("nft list chain ip tessaline prerouting | grep -c 'dnat to 10.89.0'"), "6\n");

  shell(std::string("lib=") + k_library + R"sh(; pids=""
    for i in 1 2 3 4 5 6; do bash $lib detach fake$i >/dev/null & pids="$pids $!"; done
    for p in $pids; do wait $p || exit 1; done
    for i in 1 2 3 4 5 6; do kill $(cat /run/fake/$i.child); done)sh");
  EXPECT_EQ(shell(std::string("cat ") + k_state), before);
  EXPECT_EQ(shell("nft list ruleset"), rules);
}

TEST_F(NetworkOnHost, TheLibraryIsRefusedUnlessRootAloneCanChangeIt) {
  shell(std::string("chmod 0775 ") + k_library);
  util::ProcessResult writable = program({"network", "setup", "tessbr5"});
  shell(std::string("chmod 0755 ") + k_library + "; chown 65534 " + k_library);
  util::ProcessResult foreign = program({"network", "status"});
  shell(std::string("chown 0 ") + k_library);
  EXPECT_EQ(writable.exit_code, 1);
  EXPECT_EQ(writable.stdout_data, "Setting up bridge: tessbr5\n");
  EXPECT_NE(writable.stderr_data.find(std::string("Error: network library ") + k_library +
                                      " is writable by group or others (mode 0775)\n"),
            std::string::npos)
      << writable.stderr_data;
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_NE(foreign.stderr_data.find(std::string("Error: network library ") + k_library +
                                     " is owned by uid 65534, not root\n"),
            std::string::npos)
      << foreign.stderr_data;
  // Nothing was set up.
  EXPECT_EQ(shell("ip link show dev tessbr5 >/dev/null 2>&1 && echo made || echo none"), "none\n");
}

// The library judges its arguments before it changes anything: bridge names, addresses, ports
// and machine names that could name something else are refused with the reason.
TEST_F(NetworkOnHost, TheLibraryRefusesBadArgumentsBeforeChangingAnything) {
  const std::string rules = shell("nft list ruleset");
  const std::string links = shell("ip -o link show | cut -d: -f2");
  struct Case {
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"setup tessbr256", "invalid bridge name \"tessbr256\""},
      {"setup tessbr01", "invalid bridge name \"tessbr01\""},
      {"setup eth0", "invalid bridge name \"eth0\""},
      {"attach ../x '' 1 tessbr0", "invalid machine name \"../x\""},
      {"attach 'a b' '' 1 tessbr0", "invalid machine name \"a b\""},
      {"attach m 10.89.0.02 1 tessbr0", "address 10.89.0.02 is not a container address of tessbr0"},
      {"attach m 10.89.0.255 1 tessbr0", "address 10.89.0.255 is not a container address"},
      {"attach m 10.89.1.5 1 tessbr0", "address 10.89.1.5 is not a container address"},
      {"attach m '' x tessbr0", "invalid wait \"x\""},
      {"attach m '' 1 tessbr0 tcp:8080", "invalid port \"tcp:8080\""},
      {"attach m '' 1 tessbr0 sctp:1:2", "invalid port \"sctp:1:2\""},
      {"attach m '' 1 tessbr0 tcp:65536:80", "invalid port \"tcp:65536:80\": port above 65535"},
      {"detach 'm;reboot'", "invalid machine name \"m;reboot\""},
      {"attach m '' 1 tessbr9", "bridge tessbr9 is not set up"},
  };
  for (const Case& c : cases) {
    auto ran = s_host->Shell(std::string("bash ") + k_library + " " + c.args);
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->exit_code, 1) << c.args;
    EXPECT_NE(ran->stderr_data.find("network: " + c.error), std::string::npos)
        << c.args << ": " << ran->stderr_data;
  }
  // Through the program: the library's reason, then the program's.
  util::ProcessResult setup = program({"network", "setup", "eth0"});
  EXPECT_EQ(setup.exit_code, 1);
  EXPECT_EQ(setup.stdout_data, "Setting up bridge: eth0\n");
  EXPECT_NE(setup.stderr_data.find("network: invalid bridge name \"eth0\""), std::string::npos)
      << setup.stderr_data;
  EXPECT_NE(setup.stderr_data.find("Error: bridge setup failed: exit status 1\n"),
            std::string::npos)
      << setup.stderr_data;
  EXPECT_EQ(shell("nft list ruleset"), rules);
  EXPECT_EQ(shell("ip -o link show | cut -d: -f2"), links);
}

// The shipped unit sets up tessbr0 at boot as `network setup` does, and can be started again.
TEST_F(NetworkOnHost, TheShippedUnitSetsUpTheDefaultBridge) {
  auto unit = s_host->WriteFile(
      "/etc/systemd/system/tessaline-network.service",
      *util::ReadFile(std::string(TESSALINE_SOURCE_DIR) + "/packaging/tessaline-network.service"),
      0644);
  ASSERT_TRUE(unit) << unit.error().message();
  shell("systemctl daemon-reload && systemctl start tessaline-network.service");
  EXPECT_EQ(shell("systemctl is-active tessaline-network.service"), "active\n");
  EXPECT_EQ(shell("ip -4 -o addr show dev tessbr0 | awk '{print $4}'"), "10.89.0.1/24\n");
  const std::string rules = shell("nft list ruleset");
  EXPECT_NE(rules.find("tessbr0 masquerade"), std::string::npos) << rules;
  shell("systemctl restart tessaline-network.service");
  EXPECT_EQ(shell("systemctl is-active tessaline-network.service"), "active\n");
  EXPECT_EQ(shell("nft list ruleset"), rules);
}

// Without an installed library: one under TESS_ROOT is run; with none anywhere, the command says
// where it looked first. `status --json` never needs the library, and without a state file shows
// the empty one.
TEST_F(NetworkOnHost, TheLibraryUnderTessRootOrNoneAtAll) {
  shell(std::string("set -e; mv ") + k_library +
        " /srv/installed.sh; mkdir -p /srv/tess/lib;"
        " printf 'echo \"library under TESS_ROOT: $*\"\\n' >/srv/tess/lib/network.sh;"
        " if [ -e " +
        k_state + " ]; then mv " + k_state + " /srv/state.json; fi");
  std::vector<std::string> with_root = {"/usr/bin/env", "TESS_ROOT=/srv/tess"};
  for (const std::string& arg : ProgramInHost()) with_root.push_back(arg);
  with_root.insert(with_root.end(), {"network", "setup", "tessbr7"});
  auto found = s_host->Run(with_root);
  util::ProcessResult missing = program({"network", "status"});
  util::ProcessResult empty = program({"network", "status", "--json"});
  shell(std::string("mv /srv/installed.sh ") + k_library +
        "; if [ -e /srv/state.json ]; then mv /srv/state.json " + k_state + "; fi");

  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->exit_code, 0) << found->stderr_data;
  EXPECT_EQ(found->stdout_data,
            "Setting up bridge: tessbr7\nlibrary under TESS_ROOT: setup tessbr7\n");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stdout_data, "");
  EXPECT_NE(missing.stderr_data.find(std::string("Error: network library not found at ") +
                                     k_library + ": "),
            std::string::npos)
      << missing.stderr_data;
  EXPECT_NE(missing.stderr_data.find("\nSet TESS_ROOT or install Tessaline properly\n"),
            std::string::npos)
      << missing.stderr_data;
  EXPECT_EQ(empty.exit_code, 0) << empty.stderr_data;
  EXPECT_EQ(empty.stdout_data, "{\"bridges\":{},\"containers\":{}}\n");
}

}  // namespace
}  // namespace tessaline::testing
