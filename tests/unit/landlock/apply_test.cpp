// Apply against stand-in kernels of every Landlock ABI version.
#include "landlock/apply.hpp"

#include <gtest/gtest.h>

#include "fake_syscalls.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::landlock {
namespace {

using tessaline::landlock::testing::FakeSyscalls;
using tessaline::testing::TempDir;

// Builds a policy from handled file-system names, rules and an optional list of handled network
// names, which defaults to none.
Policy policy_of(std::vector<std::string> handled, std::vector<Rule> rules,
                 std::optional<std::vector<std::string>> net = std::nullopt) {
  Policy policy;
  policy.policy_id = "test";
  policy.ruleset.handled_access_fs = std::move(handled);
  policy.ruleset.handled_access_net = std::move(net);
  policy.ruleset.rules = std::move(rules);
  return policy;
}

// Sends Apply's kernel calls to the given FakeSyscalls, whose recorded attr, rules and flags the
// tests inspect afterwards.
util::Result<ApplyResult> apply_on(FakeSyscalls& kernel, const Policy& policy) {
  ApplyOptions options;
  options.syscalls = &kernel;
  return Apply(policy, options);
}

TEST(Apply, WithoutLandlockDegradesWithoutError) {
  // ABI 0 and -1 both mean no Landlock. Apply still succeeds, with Degraded set, and neither
  // creates a ruleset nor sets no_new_privs.
  for (int abi : {0, -1}) {
    FakeSyscalls kernel(abi);
    auto result = apply_on(kernel, policy_of({"read_file"}, {{"", "/", {"read_file"}}}));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->Degraded);
    EXPECT_EQ(
        result->DegradeReason,
        "kernel does not support Landlock (ABI 0); falling back to systemd sandbox + seccomp");
    EXPECT_EQ(result->RulesetFD, -1);
    EXPECT_EQ(result->RulesInstalled, 0);
    EXPECT_FALSE(kernel.attr);
    EXPECT_FALSE(kernel.no_new_privs);
  }
}

TEST(Apply, MasksTheHandledRightsForEachABI) {
  // Handles every file-system right and both network rights; one rule grants all of them.
  std::vector<std::string> all_fs = {"execute",    "write_file",  "read_file", "read_dir",
                                     "remove_dir", "remove_file", "make_char", "make_dir",
                                     "make_reg",   "make_sock",   "make_fifo", "make_block",
                                     "make_sym",   "refer",       "truncate",  "ioctl_dev"};
  // One rule on / grants every file-system right, so the installed rule shows exactly the bits
  // each ABI keeps.
  Policy policy = policy_of(all_fs, {{"", "/", all_fs}}, {{"bind_tcp", "connect_tcp"}});
  struct Case {
    int abi;
    uint64_t fs;
    uint64_t net;
    size_t size;
  };
  const Case cases[] = {
      {1, 0x1FFF, 0, 8},    {2, 0x3FFF, 0, 8},    {3, 0x7FFF, 0, 8},    {4, 0x7FFF, 0x3, 16},
      {5, 0xFFFF, 0x3, 16}, {6, 0xFFFF, 0x3, 24}, {7, 0xFFFF, 0x3, 24},
  };
  // Per ABI, the handled and granted masks shrink to what that version knows: 0x1FFF at ABI 1,
  // refer added at 2, truncate at 3 and ioctl_dev at 5. Network rights appear from ABI 4, and the
  // attribute size grows from 8 to 16 at ABI 4 and to 24 at ABI 6.
  for (const Case& c : cases) {
    FakeSyscalls kernel(c.abi);
    auto result = apply_on(kernel, policy);
    ASSERT_TRUE(result) << c.abi << ": " << result.error().message();
    EXPECT_FALSE(result->Degraded) << c.abi;
    EXPECT_EQ(result->ABI, c.abi);
    EXPECT_EQ(result->AccessFSApplied, c.fs) << c.abi;
    EXPECT_EQ(result->RulesetFD, -1);
    EXPECT_EQ(result->RulesInstalled, 1);
    EXPECT_EQ(kernel.attr_size, c.size) << c.abi;
    ASSERT_TRUE(kernel.attr);
    EXPECT_EQ(kernel.attr->handled_access_fs, c.fs) << c.abi;
    EXPECT_EQ(kernel.attr->handled_access_net, c.net) << c.abi;
    ASSERT_EQ(kernel.rules.size(), 1u);
    EXPECT_EQ(kernel.rules[0].path, "/");
    EXPECT_EQ(kernel.rules[0].allowed_access, c.fs) << c.abi;
    EXPECT_TRUE(kernel.no_new_privs);
    EXPECT_TRUE(kernel.restricted);
    // Once restrict_self has run, RulesetFD is -1 and the fake shows no ruleset still open.
    EXPECT_FALSE(kernel.ruleset_open()) << "ruleset closed after restrict_self";
  }
}

TEST(Apply, IoctlDevIsMaskedAwayBelowABI5) {
  FakeSyscalls kernel(3);
  auto result = apply_on(kernel, policy_of({"ioctl_dev", "truncate"}, {}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->Degraded);
  // At ABI 3 the mask 0x7FFF drops ioctl_dev (0x8000) but keeps truncate, so the applied mask is
  // 0x4000 alone.
  EXPECT_EQ(result->AccessFSApplied, 0x4000u);
}

TEST(Apply, NoSurvivingBitsDegrades) {
  FakeSyscalls kernel(4);
  // At ABI 4 ioctl_dev is masked away and no network rights are handled. With nothing left to
  // enforce, Apply degrades rather than creating a ruleset.
  auto result = apply_on(kernel, policy_of({"ioctl_dev"}, {{"", "/dev", {"ioctl_dev"}}}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->Degraded);
  EXPECT_EQ(result->DegradeReason, "no policy bits survive ABI-4 masking");
  EXPECT_EQ(result->ABI, 4);
  EXPECT_EQ(result->RulesetFD, -1);
  EXPECT_FALSE(kernel.attr);

  // A network right alone keeps the ruleset alive from ABI 4 on.
  FakeSyscalls net_kernel(4);
  // connect_tcp (0x2) survives at ABI 4, so a ruleset is created even though its file-system mask
  // is zero.
  result = apply_on(net_kernel, policy_of({"ioctl_dev"}, {}, {{"connect_tcp"}}));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_FALSE(result->Degraded);
  EXPECT_EQ(result->AccessFSApplied, 0u);
  ASSERT_TRUE(net_kernel.attr);
  EXPECT_EQ(net_kernel.attr->handled_access_net, 0x2u);
}

TEST(Apply, NetworkRightsBelowABI4LeaveTCPUnrestricted) {
  FakeSyscalls kernel(3);
  // Below ABI 4 the network list is dropped: handled_access_net is 0 and the attribute stays at 8
  // bytes.
  auto result = apply_on(kernel, policy_of({"read_file"}, {}, {{"connect_tcp"}}));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(kernel.attr);
  EXPECT_EQ(kernel.attr->handled_access_net, 0u);
  EXPECT_EQ(kernel.attr_size, 8u);
}

TEST(Apply, IgnoresRulesGrantingNothingHandledAndSkipsPathsThatCannotBeOpened) {
  TempDir dir;
  std::string present = dir / "present";
  std::string file = dir.write("file", "x");
  ASSERT_TRUE(std::filesystem::create_directory(present));
  FakeSyscalls kernel(3);
  // At ABI 3 with these four handled rights: "only ioctl_dev" keeps no bit and "unhandled" grants
  // nothing handled, so both are dropped without being counted. "missing" and "under a file"
  // cannot be opened and are skipped. "mixed" installs read_file 0x4 and "file" installs
  // write_file with truncate, 0x4002. That gives two installed and two skipped.
  auto result =
      apply_on(kernel, policy_of({"read_file", "write_file", "truncate", "ioctl_dev"},
                                 {
                                     {"only ioctl_dev", present, {"ioctl_dev"}},
                                     {"missing", dir / "missing", {"read_file"}},
                                     {"unhandled", present, {"execute", "make_reg"}},
                                     {"mixed", present, {"read_file", "ioctl_dev", "execute"}},
                                     {"file", file, {"write_file", "truncate"}},
                                     {"under a file", file + "/x", {"read_file"}},
                                 }));
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->RulesInstalled, 2);
  EXPECT_EQ(result->RulesSkipped, 2);
  ASSERT_EQ(kernel.rules.size(), 2u);
  EXPECT_EQ(kernel.rules[0].path, present);
  EXPECT_EQ(kernel.rules[0].allowed_access, 0x4u);
  EXPECT_EQ(kernel.rules[1].path, file);
  EXPECT_EQ(kernel.rules[1].allowed_access, 0x2u | 0x4000u);
}

TEST(Apply, KernelFailuresAreErrorsNamingTheCall) {
  TempDir dir;
  Policy policy = policy_of({"read_file"}, {{"", dir.path().string(), {"read_file"}}});
  struct Case {
    const char* name;
    void (*setup)(FakeSyscalls&);
    std::string message;
    int err;
  };
  // Errors from add_rule and restrict_self end with a recovery pointer built from docs_base_url;
  // the create_ruleset and prctl errors carry none.
  const std::string pointer = " (see https://docs.example.net/ops/recovery/landlock-access-denied)";
  const Case cases[] = {
      {"create", [](FakeSyscalls& k) { k.fail_create = EPERM; },
       "landlock: create_ruleset: operation not permitted", EPERM},
      {"add", [](FakeSyscalls& k) { k.fail_add = EINVAL; },
       "landlock: add_rule " + dir.path().string() + ": invalid argument" + pointer, EINVAL},
      {"no_new_privs", [](FakeSyscalls& k) { k.fail_no_new_privs = EINVAL; },
       "landlock: prctl(NO_NEW_PRIVS): invalid argument", EINVAL},
      {"restrict", [](FakeSyscalls& k) { k.fail_restrict = EPERM; },
       "landlock: restrict_self: operation not permitted" + pointer, EPERM},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh kernel, so only its own failure flag is set.
    FakeSyscalls kernel(7);
    c.setup(kernel);
    ApplyOptions options;
    options.syscalls = &kernel;
    options.docs_base_url = "https://docs.example.net/ops";
    auto result = Apply(policy, options);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_TRUE(util::IsErrno(result.error(), c.err)) << c.name;
    // Whichever call fails, the ruleset descriptor is closed and the process is left unrestricted.
    EXPECT_FALSE(kernel.ruleset_open()) << c.name << ": ruleset left open";
    EXPECT_FALSE(kernel.restricted) << c.name;
  }
}

TEST(Apply, RefusesAMissingOrInvalidPolicyBeforeAskingTheKernel) {
  FakeSyscalls kernel(7);
  ApplyOptions options;
  options.syscalls = &kernel;
  // A null policy, an empty handled_access_fs and a relative rule path are each refused with a
  // message. attr staying unset afterwards shows no ruleset was ever created.
  auto result = Apply(nullptr, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "landlock: nil policy");

  result = Apply(policy_of({}, {}), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error().message(),
      "ruleset.handled_access_fs is empty (policy would restrict nothing — refusing fail-open)");
  result = Apply(policy_of({"read_file"}, {{"", "rel", {"read_file"}}}), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "rules[0]: path \"rel\" must be absolute");
  EXPECT_FALSE(kernel.attr);
}

}  // namespace
}  // namespace tessaline::landlock
