/*
 * Pins every field of the built-in fallback policy that Default returns. That covers its identity
 * strings, its twelve handled file-system rights, its lack of handled network rights, its nine
 * path rules in order and its deny list. It also checks that the result passes Validate.
 */
#include "landlock/default_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::landlock {
namespace {

using Names = std::vector<std::string>;

TEST(Default, IsTheReadMostlyFallback) {
  Policy policy = Default();
  EXPECT_EQ(policy.policy_id, "tessaline-default-fallback");
  EXPECT_EQ(policy.version, "1.0.0");
  EXPECT_EQ(policy.description,
            "Built-in fallback when /etc/tessaline/landlock/<id>.json is absent. Denies writes "
            "outside /tmp + scratch; read-mostly.");
  EXPECT_EQ(policy.ruleset.handled_access_fs,
            (Names{"execute", "read_file", "read_dir", "write_file", "truncate", "make_reg",
                   "make_dir", "make_sock", "make_fifo", "remove_file", "remove_dir", "refer"}));
  // No network rights are handled, so this policy does not restrict TCP.
  EXPECT_FALSE(policy.ruleset.handled_access_net);
  EXPECT_FALSE(policy.network);

  // Only /tmp and the scratch directory get write rights, and scratch alone adds refer. The
  // comparison is by position, so reordering the rules fails the test.
  const std::vector<std::pair<std::string, Names>> rules = {
      {"/usr", {"execute", "read_file", "read_dir"}},
      {"/lib", {"read_file", "read_dir"}},
      {"/lib64", {"read_file", "read_dir"}},
      {"/etc", {"read_file", "read_dir"}},
      {"/proc/self", {"read_file", "read_dir"}},
      {"/dev/null", {"read_file", "write_file"}},
      {"/dev/urandom", {"read_file"}},
      {"/tmp",
       {"read_file", "read_dir", "write_file", "truncate", "make_reg", "make_dir", "remove_file",
        "remove_dir"}},
      {"/var/lib/tessaline/scratch",
       {"read_file", "read_dir", "write_file", "truncate", "make_reg", "make_dir", "remove_file",
        "remove_dir", "refer"}},
  };
  ASSERT_EQ(policy.ruleset.rules.size(), rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(policy.ruleset.rules[i].comment, "") << i;
    EXPECT_EQ(policy.ruleset.rules[i].path, rules[i].first) << i;
    EXPECT_EQ(policy.ruleset.rules[i].access, rules[i].second) << i;
  }
  ASSERT_TRUE(policy.deny);
  EXPECT_EQ(*policy.deny, (Names{"/etc/shadow", "/etc/sudoers", "/root", "/home", "/boot",
                                 "/sys/firmware", "/var/log/audit"}));
  EXPECT_TRUE(policy.Validate());
}

}  // namespace
}  // namespace tessaline::landlock
