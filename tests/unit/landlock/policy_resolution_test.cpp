/*
 * Tests resolveLandlockPolicy, which picks a policy from an explicit path or an instance name and
 * reports where it came from. An explicit path is used alone and must exist. Without one, it tries
 * <dir>/<name>.json, then <dir>/<name>.landlock.json, then each default file in the order listed.
 * If none exists, it falls back to the built-in default. Every candidate is loaded through Load,
 * so the first existing file decides: if that file is invalid, the search ends with an error.
 */
#include "landlock/policy_resolution.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "landlock/load.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::landlock {
namespace {

using tessaline::testing::TempDir;

// The smallest valid policy, tagged with `id` so each test can tell which file was chosen; `id` is
// inserted without escaping.
std::string policy_json(const std::string& id) {
  return R"({"policy_id": ")" + id + R"(", "ruleset": {"handled_access_fs": ["read_file"]}})";
}

class Resolution : public ::testing::Test {
 protected:
  // One instance directory and two default files, searched in this order.
  PolicySearchPaths paths() const {
    return {m_root / "landlock",
            {m_root / "share/default.landlock.json", m_root / "opt/default.landlock.json"}};
  }
  std::string put(const std::string& relative, const std::string& id) {
    return m_root.write(relative, policy_json(id));
  }
  TempDir m_root;
};

// Each loop pass checks which file wins, then deletes it so the next candidate becomes the winner;
// once all four are gone, the built-in default is used.
TEST_F(Resolution, InstanceFilesAreTriedInOrder) {
  // Each step removes the best candidate so the next one is found.
  std::string own = put("landlock/web.json", "own");
  std::string own_landlock = put("landlock/web.landlock.json", "own-landlock");
  std::string share = put("share/default.landlock.json", "share");
  std::string opt = put("opt/default.landlock.json", "opt");
  for (const auto& [path, id] : std::vector<std::pair<std::string, std::string>>{
           {own, "own"}, {own_landlock, "own-landlock"}, {share, "share"}, {opt, "opt"}}) {
    auto resolved = resolveLandlockPolicy("", "web", paths());
    ASSERT_TRUE(resolved) << resolved.error().message();
    EXPECT_EQ(resolved->source, path);
    EXPECT_EQ(resolved->policy.policy_id, id);
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
  auto fallback = resolveLandlockPolicy("", "web", paths());
  ASSERT_TRUE(fallback) << fallback.error().message();
  EXPECT_EQ(fallback->source, "<built-in default>");
  EXPECT_EQ(fallback->policy.policy_id, "tessaline-default-fallback");
}

// The broken first candidate ends the search with ErrPolicyInvalid; the valid "never" file after
// it is not read. rfind with position 0 works as a prefix check.
TEST_F(Resolution, ABrokenCandidateStopsTheSearch) {
  std::string broken = m_root.write("landlock/web.json", "{not json");
  put("landlock/web.landlock.json", "never");
  auto resolved = resolveLandlockPolicy("", "web", paths());
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(util::Is(resolved.error(), ErrPolicyInvalid));
  EXPECT_EQ(resolved.error().message().rfind("landlock: policy file invalid: " + broken + ": ", 0),
            0u)
      << resolved.error().message();

  // A fail-open policy is refused, not replaced by the default.
  m_root.write("landlock/open.json", R"({"ruleset": {"handled_access_fs": []}})");
  resolved = resolveLandlockPolicy("", "open", paths());
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(util::Is(resolved.error(), ErrPolicyInvalid));
}

// The explicit path wins even though an instance file for "web" exists.
TEST_F(Resolution, ExplicitPolicyWinsAndMustExist) {
  put("landlock/web.json", "instance");
  std::string explicit_path = put("elsewhere.json", "explicit");
  auto resolved = resolveLandlockPolicy(explicit_path, "web", paths());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->source, explicit_path);
  EXPECT_EQ(resolved->policy.policy_id, "explicit");

  // A missing explicit file is an error, never the default.
  resolved = resolveLandlockPolicy(m_root / "nope.json", "", paths());
  ASSERT_FALSE(resolved);
  EXPECT_TRUE(util::Is(resolved.error(), ErrPolicyMissing));
}

TEST_F(Resolution, NeedsPolicyOrInstance) {
  auto resolved = resolveLandlockPolicy("", "", paths());
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().message(), "either --policy or --instance is required");
}

// Every name with ".." as a whole path part is refused. "x/.." is refused too, even though it
// would resolve back inside the directory.
TEST_F(Resolution, InstanceNamesCannotLeaveThePolicyDirectory) {
  // Would otherwise reach <root>/evil.json.
  put("evil.json", "evil");
  for (const char* name : {"../evil", "a/../../evil", "..", "x/.."}) {
    auto resolved = resolveLandlockPolicy("", name, paths());
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error().message(), std::string("invalid instance name \"") + name +
                                              "\": \"..\" is not allowed in an instance name");
  }
  // A "/" inside a name is fine and stays beneath the directory.
  std::string nested = put("landlock/team/web.json", "nested");
  auto resolved = resolveLandlockPolicy("", "team/web", paths());
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->source, nested);
  // ".." inside a longer part is allowed, because the check looks at whole path parts only.
  for (const char* name : {"..a", "a..b", "web.."}) EXPECT_TRUE(CheckInstanceName(name)) << name;
}

}  // namespace
}  // namespace tessaline::landlock
