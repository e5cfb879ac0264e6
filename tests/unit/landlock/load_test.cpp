/*
 * Tests Load, which reads a policy file, decodes it and validates it in one step. Its failures
 * fall into three kinds: ErrPolicyMissing for a file that does not exist, ErrPolicyInvalid for bad
 * content, and plain read errors that keep their errno. Each message names the file. Every case
 * writes its file into a fresh temporary directory.
 */
#include "landlock/load.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace tessaline::landlock {
namespace {

using tessaline::testing::TempDir;

// The smallest policy here that both decodes and validates: one handled right and one rule
// granting it.
constexpr const char* k_valid = R"({"policy_id": "ok", "version": "1",
  "ruleset": {"handled_access_fs": ["read_file"], "rules": [{"path": "/etc", "access": ["read_file"]}]}})";

TEST(Load, ReadsDecodesAndValidates) {
  TempDir dir;
  auto policy = Load(dir.write("p.json", k_valid));
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(policy->policy_id, "ok");
  EXPECT_EQ(policy->ruleset.rules.size(), 1u);
}

// A missing file must be ErrPolicyMissing and nothing else, so it can never be mistaken for bad
// content.
TEST(Load, MissingFileIsPolicyMissing) {
  TempDir dir;
  std::string path = dir / "absent.json";
  auto policy = Load(path);
  ASSERT_FALSE(policy);
  EXPECT_TRUE(util::Is(policy.error(), ErrPolicyMissing));
  EXPECT_FALSE(util::Is(policy.error(), ErrPolicyInvalid));
  EXPECT_EQ(policy.error().message(), "landlock: policy file not found: " + path);
}

// Reading a directory keeps EISDIR. The path appears twice because the outer "landlock: read
// <path>" wraps an inner read error that names the path again.
TEST(Load, OtherReadFailuresKeepTheirCause) {
  TempDir dir;
  std::string path = dir / "sub";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  auto policy = Load(path);
  ASSERT_FALSE(policy);
  EXPECT_FALSE(util::Is(policy.error(), ErrPolicyMissing));
  EXPECT_FALSE(util::Is(policy.error(), ErrPolicyInvalid));
  EXPECT_TRUE(util::IsErrno(policy.error(), EISDIR));
  EXPECT_EQ(policy.error().message(),
            "landlock: read " + path + ": read " + path + ": is a directory");

  // A FIFO in place of the policy is refused without waiting for a writer.
  std::string fifo = dir / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  policy = Load(fifo);
  ASSERT_FALSE(policy);
  // A FIFO is neither missing nor a decode problem; it is refused as a non-regular file.
  EXPECT_FALSE(util::Is(policy.error(), ErrPolicyMissing));
  EXPECT_EQ(policy.error().message(),
            "landlock: read " + fifo + ": read " + fifo + ": not a regular file");
}

// Every decode or validation failure becomes ErrPolicyInvalid with "policy file invalid: <path>:
// <cause>". None of them is replaced by a default policy.
TEST(Load, BadPoliciesAreInvalidNeverReplacedByTheDefault) {
  struct Case {
    const char* name;
    const char* content;
    const char* cause;
  };
  // Byte offsets count from zero: "{\"policy_id\": " is 14 bytes long, so the input ends at byte
  // 14. "null" decodes to an empty policy and then fails the fail-open check in validation.
  const Case cases[] = {
      {"empty", "",
       "invalid JSON at byte 0: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"malformed", "{\"policy_id\": ",
       "invalid JSON at byte 14: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"null", "null",
       "ruleset.handled_access_fs is empty (policy would restrict nothing — refusing fail-open)"},
      {"fail-open", R"({"policy_id": "open", "ruleset": {"handled_access_fs": []}})",
       "ruleset.handled_access_fs is empty (policy would restrict nothing — refusing fail-open)"},
      {"relative first rule",
       R"({"ruleset": {"handled_access_fs": ["read_file"], "rules": [{"path": "etc", "access": ["read_file"]}]}})",
       "rules[0]: path \"etc\" must be absolute"},
      // Cut at the NUL the rule would grant its rights on "/".
      {"NUL in a rule path",
       R"({"ruleset": {"handled_access_fs": ["read_file"], "rules": [{"path": "/tmp/ok", "access": ["read_file"]}, {"path": "/\u0000tmp/allowed", "access": ["read_file"]}]}})",
       "rules[1]: path \"/\\x00tmp/allowed\" contains a NUL byte"},
      {"network right in a rule",
       R"({"ruleset": {"handled_access_fs": ["read_file"], "rules": [{"path": "/", "access": ["bind_tcp"]}]}})",
       "rules[0].access[0]: unknown mode \"bind_tcp\""},
  };
  // A fresh directory per case keeps each file path distinct, and the path is part of the expected
  // message.
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.write("p.json", c.content);
    auto policy = Load(path);
    ASSERT_FALSE(policy) << c.name;
    EXPECT_TRUE(util::Is(policy.error(), ErrPolicyInvalid)) << c.name;
    EXPECT_EQ(policy.error().message(),
              std::string("landlock: policy file invalid: ") + path + ": " + c.cause)
        << c.name;
  }
}

}  // namespace
}  // namespace tessaline::landlock
