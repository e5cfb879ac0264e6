/*
 * Tests how the runner turns an instance spec, volumes and settings into the command line it
 * executes, how it reads the two user-namespace switches, and how it drops capabilities. A table
 * of cases runs through buildExecArgv in order of precedence: an explicit exec list, then
 * ENTRYPOINT, then a systemd-nspawn command built from machine name, root directory, user mapping,
 * binds and network. Capability drops go through an injected drop function, so the test can see
 * which numbers were asked for and simulate refusals without touching the real bounding set.
 */
#include "runner/exec_argv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/capability_drops.hpp"

namespace tessaline::runner {
namespace {

using Argv = std::vector<std::string>;

// Builds a bind volume; the read-only flag selects --bind-ro over --bind in the nspawn arguments.
mount::Volume volume(std::string source, std::string target, bool read_only) {
  mount::Volume v;
  v.Source = std::move(source);
  v.Target = std::move(target);
  v.ReadOnly = read_only;
  return v;
}

TEST(BuildExecArgv, RulesInOrder) {
  struct Case {
    const char* what;
    instance::InstanceSpec spec;
    std::string instance;
    Argv exec;
    std::string network;
    Argv want;
  };
  // The trailing slash of "/srv/b/" is dropped in the output, so both binds appear as
  // source:target without it.
  const std::vector<mount::Volume> volumes = {volume("/srv/a", "/a", true),
                                              volume("/srv/b/", "/b", false)};
  // A non-empty exec list is used as given. ENTRYPOINT is split at commas, blanks, tabs and line
  // feeds, with empty pieces dropped, so " /bin/app \t-v\n, ,x " gives three words. Otherwise the
  // machine name is "tessaline-" plus the instance with "/" turned into "-", and the directory is
  // base plus instance unless VORIVEV_PATH overrides it. The network is a bridge for "" or any
  // case of "bridge", a private network for "none", and nothing for "host" or unknown values.
  const std::vector<Case> cases = {
      {"--exec wins over everything",
       {{"ENTRYPOINT", "/bin/app"}},
       "web",
       {"/bin/true", "x"},
       "",
       {"/bin/true", "x"}},
      {"ENTRYPOINT alone, split at commas",
       {{"ENTRYPOINT", "/usr/bin/app,--serve"}},
       "web",
       {},
       "host",
       {"/usr/bin/app", "--serve"}},
      {"ENTRYPOINT split at blanks and line feeds",
       {{"ENTRYPOINT", " /bin/app \t-v\n, ,x "}},
       "web",
       {},
       "",
       {"/bin/app", "-v", "x"}},
      {"nspawn with defaults",
       {},
       "web",
       {},
       "",
       {"/usr/bin/systemd-nspawn", "--machine=tessaline-web", "--directory=/vv/web", "--quiet",
        "--boot", "--private-users=pick", "--private-users-ownership=map:/vv/web",
        "--bind-ro=/srv/a:/a", "--bind=/srv/b:/b", "--network-bridge=tessbr0"}},
      {"a / in the name, VORIVEV_PATH, shared UID, no network",
       {{"VORIVEV_PATH", "/data/root"}, {"SHARED_UID", "Yes"}},
       "team/web",
       {},
       "none",
       {"/usr/bin/systemd-nspawn", "--machine=tessaline-team-web", "--directory=/data/root",
        "--quiet", "--boot", "--bind-ro=/srv/a:/a", "--bind=/srv/b:/b", "--private-network"}},
      {"PRIVATE_USERS=shared opts out, HOST adds no network",
       {{"PRIVATE_USERS", " shared "}},
       "web",
       {},
       "HOST",
       {"/usr/bin/systemd-nspawn", "--machine=tessaline-web", "--directory=/vv/web", "--quiet",
        "--boot", "--bind-ro=/srv/a:/a", "--bind=/srv/b:/b"}},
      {"TESSALINE_SHARED_UID, bridge by name",
       {{"TESSALINE_SHARED_UID", "on"}},
       "web",
       {},
       "Bridge",
       {"/usr/bin/systemd-nspawn", "--machine=tessaline-web", "--directory=/vv/web", "--quiet",
        "--boot", "--bind-ro=/srv/a:/a", "--bind=/srv/b:/b", "--network-bridge=tessbr0"}},
      {"values that opt out of neither",
       {{"SHARED_UID", "2"}, {"PRIVATE_USERS", "yes"}},
       "web",
       {},
       "other",
       {"/usr/bin/systemd-nspawn", "--machine=tessaline-web", "--directory=/vv/web", "--quiet",
        "--boot", "--private-users=pick", "--private-users-ownership=map:/vv/web",
        "--bind-ro=/srv/a:/a", "--bind=/srv/b:/b"}},
  };
  for (const Case& c : cases) {
    ArgvSettings settings;
    settings.instance = c.instance;
    settings.exec = c.exec;
    settings.network = c.network;
    // With base "/vv" and instance "web" the default root is "/vv/web", which is also what the
    // ownership callback receives, giving "--private-users-ownership=map:/vv/web".
    settings.vorivev_base = "/vv";
    // The ownership value comes from this callback rather than from the file system, so no real
    // root directory is needed.
    settings.ownership = [](const std::string& rootfs) { return "map:" + rootfs; };
    EXPECT_EQ(buildExecArgv(c.spec, volumes, settings), c.want) << c.what;
  }
}

TEST(SharedUIDAndPrivateUsers, TheirWords) {
  // Both checks trim blanks and ignore case, and "shared" counts as a yes for the first and as an
  // opt-out for the second; partial words such as "y", "n" or "truee" match neither.
  for (const char* yes : {"1", "on", "yes", "TRUE", " shared "}) {
    EXPECT_TRUE(isSharedUIDTruthy(yes)) << yes;
  }
  for (const char* no : {"", "0", "y", "enabled", "truee"}) EXPECT_FALSE(isSharedUIDTruthy(no));
  for (const char* yes : {"0", "no", "OFF", "false", "shared"}) {
    EXPECT_TRUE(isPrivateUsersOptOut(yes)) << yes;
  }
  for (const char* no : {"", "1", "yes", "n", "pick"}) EXPECT_FALSE(isPrivateUsersOptOut(no));
}

TEST(ApplyCapabilityDrops, KnownNamesDroppedAsWrittenUnknownAndRefusedSkipped) {
  std::vector<int> asked;
  // The fake records each number it is asked for and returns an errno value, with 0 meaning
  // success.
  auto drop = [&asked](int number) {
    asked.push_back(number);
    return number == 19 ? EPERM : 0;  // CAP_SYS_PTRACE refused
  };
  // Names are upper-cased for lookup but reported as written. CAP_LEASE has no number in the
  // table, so it is skipped without a call. CAP_SYS_PTRACE, refused with EPERM, is left out of the
  // result without failing the call.
  auto dropped = applyCapabilityDrops(
      {{"DROP_CAPABILITIES", "cap_net_raw, CAP_LEASE CAP_SYS_ADMIN,CAP_SYS_PTRACE\nCap_Bpf"}},
      drop);
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(*dropped, (std::vector<std::string>{"cap_net_raw", "CAP_SYS_ADMIN", "Cap_Bpf"}));
  // Calls follow the list order: cap_net_raw 13, CAP_SYS_ADMIN 21, CAP_SYS_PTRACE 19, Cap_Bpf 39.
  EXPECT_EQ(asked, (std::vector<int>{13, 21, 19, 39}));

  // An empty spec drops nothing and succeeds.
  auto none = applyCapabilityDrops({}, drop);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // EINVAL, unlike EPERM, fails the whole call; for cap_kill, number 5, the error names the
  // capability as written, followed by the errno text.
  auto failing = applyCapabilityDrops({{"DROP_CAPABILITIES", "CAP_CHOWN,cap_kill,CAP_MKNOD"}},
                                      [](int number) { return number == 5 ? EINVAL : 0; });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "PR_CAPBSET_DROP cap_kill: invalid argument");
}

TEST(CapabilityTable, ThirtyThreeNamesWithTheKernelsNumbers) {
  // Spot checks against the Linux kernel's capability numbers.
  const std::vector<std::pair<const char*, int>> known = {
      {"CAP_CHOWN", 0},        {"CAP_SETPCAP", 8},    {"CAP_NET_BIND_SERVICE", 10},
      {"CAP_SYS_MODULE", 16},  {"CAP_SYS_ADMIN", 21}, {"CAP_MKNOD", 27},
      {"CAP_AUDIT_WRITE", 29}, {"CAP_SETFCAP", 31},   {"CAP_WAKE_ALARM", 35},
      {"CAP_PERFMON", 38},     {"CAP_BPF", 39},       {"CAP_SYSLOG", 34}};
  for (const auto& [name, number] : known) EXPECT_EQ(CapabilityNumber(name), number) << name;
  // These are Linux capabilities that the table does not hold, so lookups for them return no
  // value.
  for (const char* missing :
       {"CAP_LINUX_IMMUTABLE", "CAP_IPC_OWNER", "CAP_SYS_PACCT", "CAP_SYS_TTY_CONFIG", "CAP_LEASE",
        "CAP_BLOCK_SUSPEND", "CAP_AUDIT_READ", "CAP_CHECKPOINT_RESTORE"}) {
    EXPECT_FALSE(CapabilityNumber(missing)) << missing;
  }
  // Summing the hits checks that all 33 listed names are present, giving one total instead of 33
  // separate assertions.
  int count = 0;
  for (const char* name : {"CAP_CHOWN",           "CAP_DAC_OVERRIDE",
                           "CAP_DAC_READ_SEARCH", "CAP_FOWNER",
                           "CAP_FSETID",          "CAP_KILL",
                           "CAP_SETGID",          "CAP_SETUID",
                           "CAP_SETPCAP",         "CAP_NET_BIND_SERVICE",
                           "CAP_NET_BROADCAST",   "CAP_NET_ADMIN",
                           "CAP_NET_RAW",         "CAP_IPC_LOCK",
                           "CAP_SYS_MODULE",      "CAP_SYS_RAWIO",
                           "CAP_SYS_CHROOT",      "CAP_SYS_PTRACE",
                           "CAP_SYS_ADMIN",       "CAP_SYS_BOOT",
                           "CAP_SYS_NICE",        "CAP_SYS_RESOURCE",
                           "CAP_SYS_TIME",        "CAP_MKNOD",
                           "CAP_AUDIT_WRITE",     "CAP_AUDIT_CONTROL",
                           "CAP_SETFCAP",         "CAP_MAC_OVERRIDE",
                           "CAP_MAC_ADMIN",       "CAP_SYSLOG",
                           "CAP_WAKE_ALARM",      "CAP_BPF",
                           "CAP_PERFMON"}) {
    count += CapabilityNumber(name).has_value();
  }
  EXPECT_EQ(count, 33);
  EXPECT_FALSE(CapabilityNumber("cap_chown"));  // the caller upper-cases
}

}  // namespace
}  // namespace tessaline::runner
