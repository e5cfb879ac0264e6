/*
 * Tests how the run policy is found. PolicyCandidates builds an ordered list of policy file paths
 * for an instance, led by a profile when the spec sets TESSALINE_LANDLOCK_PROFILE.
 * resolveRunPolicy loads the first of those that exists, or loads an explicit path, and falls back
 * to a built-in default when neither gives a file. The fixture lays out etc, share and opt under a
 * temporary root, so every lookup sees only the files a test wrote.
 */
#include "runner/run_policy.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessaline::runner {
namespace {

using tessaline::testing::TempDir;

// Every file carries the same ruleset, and only policy_id differs, so the loaded id tells which
// file won.
std::string policy_json(const std::string& id) {
  return R"({"policy_id": ")" + id + R"(", "ruleset": {"handled_access_fs": ["read_file"]}})";
}

class RunPolicy : public ::testing::Test {
 protected:
  // These are the three search directories in priority order. The expected list below shows a
  // plain .json name is looked up only in the first one, while a .landlock.json name is looked up
  // in all three in this order.
  PolicyDirectories dirs() const { return {root / "etc", root / "share", root / "opt"}; }
  // Returns the full path written, which tests compare with the source the resolver reports.
  std::string put(const std::string& relative, const std::string& id) {
    return root.write(relative, policy_json(id));
  }
  TempDir root;
};

TEST_F(RunPolicy, TenCandidatesProfileFirstInOrder) {
  // Every candidate exists; each round removes the one found, so the next is found.
  const std::vector<std::string> order = {"etc/prof.json",
                                          "etc/prof.landlock.json",
                                          "share/prof.landlock.json",
                                          "opt/prof.landlock.json",
                                          "etc/web.json",
                                          "etc/web.landlock.json",
                                          "etc/default.json",
                                          "etc/default.landlock.json",
                                          "share/default.landlock.json",
                                          "opt/default.landlock.json"};
  std::vector<std::string> paths;
  // File i gets policy_id p<i>, so a loaded p3 means the fourth path in the order was chosen.
  for (size_t i = 0; i < order.size(); ++i) paths.push_back(put(order[i], "p" + std::to_string(i)));
  const instance::InstanceSpec spec = {{"TESSALINE_LANDLOCK_PROFILE", "prof"}};
  auto candidates = PolicyCandidates("web", spec, dirs());
  ASSERT_TRUE(candidates);
  EXPECT_EQ(*candidates, paths);
  // Each round unlinks the file just found, so it proves every earlier entry outranks the rest.
  // Round 0 loads p0 from etc/prof.json, and round 4 loads p4 from etc/web.json once the four
  // profile files are gone.
  for (size_t i = 0; i < paths.size(); ++i) {
    auto resolved = resolveRunPolicy("web", spec, "", dirs());
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->source, paths[i]);
    EXPECT_EQ(resolved->policy.policy_id, "p" + std::to_string(i));
    ASSERT_EQ(::unlink(paths[i].c_str()), 0);
  }
  // With all ten files removed, resolving still succeeds and reports the built-in default as its
  // source.
  auto builtin = resolveRunPolicy("web", spec, "", dirs());
  ASSERT_TRUE(builtin) << builtin.error().message();
  EXPECT_EQ(builtin->source, "<built-in default>");

  // Without a profile the list starts at the instance's own files.
  auto plain = PolicyCandidates("web", {}, dirs());
  ASSERT_TRUE(plain);
  // Entries 4 to 9 are the instance's and the default's files, so dropping the profile only
  // removes the first four entries.
  EXPECT_EQ(*plain, std::vector<std::string>(paths.begin() + 4, paths.end()));
}

TEST_F(RunPolicy, ABrokenProfileFileFailsEvenWithADefaultPresent) {
  // The broken file sits first in the search, and the next candidate is valid. The error shows a
  // present but unparsable file stops the search instead of being skipped.
  const std::string broken = root.write("etc/prof.json", "{not json");
  put("etc/default.json", "default");
  auto resolved = resolveRunPolicy("web", {{"TESSALINE_LANDLOCK_PROFILE", "prof"}}, "", dirs());
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(resolved.error().message().starts_with("landlock: policy file invalid: " + broken))
      << resolved.error().message();
}

TEST_F(RunPolicy, AnExplicitPolicyOverridesTheSearch) {
  put("etc/web.json", "own");
  const std::string explicit_path = put("elsewhere.json", "explicit");
  auto resolved = resolveRunPolicy("web", {}, explicit_path, dirs());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->source, explicit_path);
  EXPECT_EQ(resolved->policy.policy_id, "explicit");
  // An explicit path that does not exist is an error, and no search or built-in default replaces
  // it.
  auto missing = resolveRunPolicy("web", {}, root / "none.json", dirs());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "landlock: policy file not found: " + (root / "none.json"));
}

TEST_F(RunPolicy, NamesThatWouldLeaveThePolicyDirectoriesAreRefused) {
  // Each value is either a path or a dot name, not a single plain file name. The error message
  // quotes the value exactly as given.
  for (const char* profile : {"../x", "a/b", "..", "."}) {
    auto candidates = PolicyCandidates("web", {{"TESSALINE_LANDLOCK_PROFILE", profile}}, dirs());
    ASSERT_FALSE(candidates) << profile;
    EXPECT_EQ(candidates.error().message(), std::string("invalid TESSALINE_LANDLOCK_PROFILE \"") +
                                                profile + "\": not a plain file name");
  }
  // The instance name follows a different rule: ../web is refused, while team/web, a slash with no
  // dot components, is accepted.
  EXPECT_FALSE(PolicyCandidates("../web", {}, dirs()));
  EXPECT_TRUE(PolicyCandidates("team/web", {}, dirs()));
}

}  // namespace
}  // namespace tessaline::runner
