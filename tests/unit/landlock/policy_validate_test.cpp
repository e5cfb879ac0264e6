/*
 * Tests the checks that run after decoding: Policy::Validate and the free Validate that takes a
 * pointer. Validation refuses an empty handled_access_fs list, unknown right names in the fs and
 * net lists, empty or relative rule paths, and rule rights that are not known fs names. The Masks
 * test shows how handled names become bits. Each case starts from minimal() and applies one edit,
 * so exactly one rule is broken.
 */
#include <gtest/gtest.h>

#include "landlock/default_policy.hpp"
#include "landlock/policy.hpp"

namespace tessaline::landlock {
namespace {

// The rule fields are comment, path and access, in that order. There is one valid rule, so added
// rules are numbered from index 1.
Policy minimal() {
  Policy policy;
  policy.policy_id = "p";
  policy.ruleset.handled_access_fs = {"read_file", "write_file"};
  policy.ruleset.rules = {{"", "/tmp", {"read_file"}}};
  return policy;
}

TEST(Validate, RefusesEachKindOfBadPolicyWithItsMessage) {
  struct Case {
    const char* name;
    void (*edit)(Policy&);
    const char* message;
  };
  // Right names are case-sensitive ("Write_File" is refused), and fs and net names cannot stand in
  // for each other. Each message gives the index of the bad entry.
  const Case cases[] = {
      {"fail-open", [](Policy& p) { p.ruleset.handled_access_fs.clear(); },
       "ruleset.handled_access_fs is empty (policy would restrict nothing — refusing fail-open)"},
      {"unknown fs name",
       [](Policy& p) {
         p.ruleset.handled_access_fs = {"read_file", "Write_File"};
       },
       "handled_access_fs[1]: unknown access mode \"Write_File\""},
      {"network name as fs", [](Policy& p) { p.ruleset.handled_access_fs = {"bind_tcp"}; },
       "handled_access_fs[0]: unknown access mode \"bind_tcp\""},
      {"unknown net name",
       [](Policy& p) {
         p.ruleset.handled_access_net = {{"connect_tcp", "udp"}};
       },
       "handled_access_net[1]: unknown access mode \"udp\""},
      {"fs name as net", [](Policy& p) { p.ruleset.handled_access_net = {{"read_file"}}; },
       "handled_access_net[0]: unknown access mode \"read_file\""},
      {"empty path",
       [](Policy& p) {
         p.ruleset.rules.push_back({"", "", {"read_file"}});
       },
       "rules[1]: empty path"},
      {"relative path", [](Policy& p) { p.ruleset.rules[0].path = "tmp/x"; },
       "rules[0]: path \"tmp/x\" must be absolute"},
      {"quoted path", [](Policy& p) { p.ruleset.rules[0].path = "a\"b\n"; },
       "rules[0]: path \"a\\\"b\\n\" must be absolute"},
      {"network right in a rule",
       [](Policy& p) {
         p.ruleset.rules.push_back({"", "/srv", {"read_file", "bind_tcp"}});
       },
       "rules[1].access[1]: unknown mode \"bind_tcp\""},
      {"empty right in a rule", [](Policy& p) { p.ruleset.rules[0].access = {""}; },
       "rules[0].access[0]: unknown mode \"\""},
  };
  for (const Case& c : cases) {
    Policy policy = minimal();
    c.edit(policy);
    auto result = policy.Validate();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(Validate, AcceptsWellFormedPolicies) {
  Policy policy = minimal();
  policy.ruleset.handled_access_net = {{"bind_tcp", "connect_tcp"}};
  // A rule that grants no rights is accepted.
  policy.ruleset.rules.push_back({"no rights at all", "/var", {}});
  EXPECT_TRUE(policy.Validate());
  // No rules at all: everything handled is denied everywhere.
  policy.ruleset.rules.clear();
  EXPECT_TRUE(policy.Validate());
  // The free Validate accepts a non-null pointer to the same policy.
  EXPECT_TRUE(Validate(&policy));
}

TEST(Validate, NoPolicy) {
  auto result = Validate(nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "nil policy");
}

TEST(Masks, OrTheBitsOfTheHandledNames) {
  Policy policy;
  // A default-constructed policy handles nothing, so both masks are zero.
  EXPECT_EQ(policy.HandledAccessFSMask(), 0u);
  EXPECT_EQ(policy.HandledAccessNetMask(), 0u);
  policy.ruleset.handled_access_fs = {"execute", "truncate", "ioctl_dev", "execute", "bogus"};
  policy.ruleset.handled_access_net = {{"connect_tcp"}};
  // The duplicate "execute" adds nothing new, and the unknown "bogus" adds no bit, since the masks
  // skip names instead of validating them.
  EXPECT_EQ(policy.HandledAccessFSMask(), 0x1u | 0x4000u | 0x8000u);
  EXPECT_EQ(policy.HandledAccessNetMask(), 0x2u);
  // The default policy's mask is the OR of twelve distinct bits, one for each fs right it handles.
  EXPECT_EQ(Default().HandledAccessFSMask(),
            0x1u | 0x4 | 0x8 | 0x2 | 0x4000 | 0x100 | 0x80 | 0x200 | 0x400 | 0x20 | 0x10 | 0x2000);
}

}  // namespace
}  // namespace tessaline::landlock
