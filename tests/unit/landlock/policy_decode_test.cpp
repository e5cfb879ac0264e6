/*
 * Tests DecodePolicy, which turns JSON text into a Policy and reports only structural and type
 * errors; checking the contents is left to validation. The cases cover each member, member names
 * in any case, unknown members and trailing text, duplicate keys and nulls, error messages that
 * carry the JSON path of the bad value, deep nesting, and NUL bytes inside strings. decode_ok is
 * the shared helper for the cases that should succeed.
 */
#include "landlock/policy_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::landlock {
namespace {

using Names = std::vector<std::string>;

// On failure, it records the message and returns a default Policy, so the test's later checks fail
// instead of dereferencing an error.
Policy decode_ok(const std::string& json) {
  auto policy = DecodePolicy(json);
  EXPECT_TRUE(policy) << json << "\n" << (policy ? "" : policy.error().message());
  return policy ? *policy : Policy{};
}

// Ports 0 and 65535 are the two ends of the accepted range, and a rule's optional "comment" is
// kept.
TEST(DecodePolicy, ReadsEveryMember) {
  Policy policy = decode_ok(R"({
    "policy_id": "web", "version": "2.1", "description": "web tier",
    "ruleset": {
      "handled_access_fs": ["read_file", "write_file"],
      "handled_access_net": ["bind_tcp"],
      "rules": [
        {"comment": "static", "path": "/srv/www", "access": ["read_file"]},
        {"path": "/var/cache/www", "access": ["read_file", "write_file"]}
      ]
    },
    "network": {"bind_ports": [80, 443], "connect_allowed": true, "listen_allowed": false,
                "connect_ports": [0, 65535]},
    "deny": ["/etc/shadow"]
  })");
  EXPECT_EQ(policy.policy_id, "web");
  EXPECT_EQ(policy.version, "2.1");
  EXPECT_EQ(policy.description, "web tier");
  EXPECT_EQ(policy.ruleset.handled_access_fs, (Names{"read_file", "write_file"}));
  EXPECT_EQ(policy.ruleset.handled_access_net, (Names{"bind_tcp"}));
  ASSERT_EQ(policy.ruleset.rules.size(), 2u);
  EXPECT_EQ(policy.ruleset.rules[0].comment, "static");
  EXPECT_EQ(policy.ruleset.rules[0].path, "/srv/www");
  EXPECT_EQ(policy.ruleset.rules[1].access, (Names{"read_file", "write_file"}));
  ASSERT_TRUE(policy.network);
  EXPECT_EQ(policy.network->bind_ports, (std::vector<uint16_t>{80, 443}));
  EXPECT_EQ(policy.network->connect_ports, (std::vector<uint16_t>{0, 65535}));
  EXPECT_TRUE(policy.network->connect_allowed);
  EXPECT_FALSE(policy.network->listen_allowed);
  EXPECT_EQ(policy.deny, (Names{"/etc/shadow"}));
}

// Keys such as "POLICY_ID", "RuleSet" and "Access" are matched without regard to case. The
// assertions show the first non-ASCII key is taken as "network", while the second is not taken as
// "deny".
TEST(DecodePolicy, MatchesMemberNamesRegardlessOfCase) {
  // U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S fold to "k" and "s".
  Policy policy = decode_ok(
      "{\"POLICY_ID\": \"a\", \"Version\": \"1\", \"RuleSet\": {\"Handled_Access_FS\": "
      "[\"execute\"], \"RULES\": [{\"PATH\": \"/usr\", \"Access\": [\"execute\"]}]}, "
      "\"networ\xE2\x84\xAA\": {\"connect_allowed\": true}, \"de\xC5\xBFny\": [\"/x\"]}");
  EXPECT_EQ(policy.policy_id, "a");
  EXPECT_EQ(policy.version, "1");
  EXPECT_EQ(policy.ruleset.handled_access_fs, (Names{"execute"}));
  ASSERT_EQ(policy.ruleset.rules.size(), 1u);
  EXPECT_EQ(policy.ruleset.rules[0].path, "/usr");
  ASSERT_TRUE(policy.network);
  EXPECT_TRUE(policy.network->connect_allowed);
  EXPECT_FALSE(policy.deny);  // "deſny" is not "deny"
}

// Only the first complete JSON value is read; the second object and "junk" after it are ignored.
// Unknown members at any depth, like "extra" and "mystery", are skipped.
TEST(DecodePolicy, IgnoresUnknownMembersAndWhatFollowsTheFirstValue) {
  Policy policy = decode_ok(R"({"policy_id": "first", "extra": {"deep": [1, {"x": null}]},
    "ruleset": {"handled_access_fs": ["read_file"], "mystery": 5}} {"policy_id": "second"} junk)");
  EXPECT_EQ(policy.policy_id, "first");
  EXPECT_EQ(policy.ruleset.handled_access_fs, (Names{"read_file"}));
}

// "POLICY_ID" comes after "policy_id" and matches it, so "b" wins. A later null does not erase an
// earlier value: "version" stays "1". A null list or object leaves its optional empty, and a null
// rules list gives no rules.
TEST(DecodePolicy, LaterDuplicatesWinAndNullMeansAbsent) {
  Policy policy = decode_ok(R"({"policy_id": "a", "POLICY_ID": "b", "version": "1",
    "version": null, "description": null,
    "ruleset": {"handled_access_fs": ["read_file"], "handled_access_net": null, "rules": null},
    "network": null, "deny": null})");
  EXPECT_EQ(policy.policy_id, "b");
  EXPECT_EQ(policy.version, "1");
  EXPECT_EQ(policy.description, "");
  EXPECT_FALSE(policy.ruleset.handled_access_net);
  EXPECT_TRUE(policy.ruleset.rules.empty());
  EXPECT_FALSE(policy.network);
  EXPECT_FALSE(policy.deny);

  // An empty list is kept apart from an absent one.
  Policy empty_net = decode_ok(R"({"ruleset": {"handled_access_net": []}})");
  ASSERT_TRUE(empty_net.ruleset.handled_access_net);
  EXPECT_TRUE(empty_net.ruleset.handled_access_net->empty());

  // A top-level null is an empty policy (refused later by validation).
  Policy null_policy = decode_ok(" null ");
  EXPECT_TRUE(null_policy.ruleset.handled_access_fs.empty());
}

// Each message names the path of the bad value, such as "ruleset.rules[0].access[0]".
TEST(DecodePolicy, RefusesMalformedInputAndWrongTypes) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Byte offsets worked out: "   \n" is four bytes, so the input ends at byte 4. In {"policy_id":
  // "a",} the closing brace sits at byte 18. A port that is too large, negative or fractional gets
  // the range message, while the string "80" gets a type error.
  const Case cases[] = {
      {"",
       "invalid JSON at byte 0: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"   \n",
       "invalid JSON at byte 4: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {R"({"policy_id": "a",})",
       "invalid JSON at byte 18: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
      {R"({"policy_id": "a")",
       "invalid JSON at byte 17: syntax error while parsing object - unexpected end of input; "
       "expected '}'"},
      {"[]", "expected a JSON object, got a list"},
      {"\"policy\"", "expected a JSON object, got a string"},
      {R"({"policy_id": 7})", "policy_id: expected a string, got a number"},
      {R"({"ruleset": []})", "ruleset: expected an object, got a list"},
      {R"({"ruleset": {"handled_access_fs": "read_file"}})",
       "ruleset.handled_access_fs: expected a list of strings, got a string"},
      {R"({"ruleset": {"handled_access_fs": ["read_file", 4]}})",
       "ruleset.handled_access_fs[1]: expected a string, got a number"},
      {R"({"ruleset": {"rules": {}}})", "ruleset.rules: expected a list, got an object"},
      {R"({"ruleset": {"rules": [{"path": "/a"}, "b"]}})",
       "ruleset.rules[1]: expected an object, got a string"},
      {R"({"ruleset": {"rules": [{"path": ["/a"]}]}})",
       "ruleset.rules[0].path: expected a string, got a list"},
      {R"({"ruleset": {"rules": [{"path": "/a", "access": [true]}]}})",
       "ruleset.rules[0].access[0]: expected a string, got a boolean"},
      {R"({"network": {"connect_allowed": "yes"}})",
       "network.connect_allowed: expected a boolean, got a string"},
      {R"({"network": {"bind_ports": [80, 65536]}})",
       "network.bind_ports[1]: not a port number (an integer from 0 to 65535)"},
      {R"({"network": {"connect_ports": [-1]}})",
       "network.connect_ports[0]: not a port number (an integer from 0 to 65535)"},
      {R"({"network": {"connect_ports": [80.5]}})",
       "network.connect_ports[0]: not a port number (an integer from 0 to 65535)"},
      {R"({"network": {"connect_ports": ["80"]}})",
       "network.connect_ports[0]: expected a port number, got a string"},
      {R"({"deny": "/etc/shadow"})", "deny: expected a list of strings, got a string"},
  };
  for (const Case& c : cases) {
    auto policy = DecodePolicy(c.json);
    ASSERT_FALSE(policy) << c.json;
    EXPECT_EQ(policy.error().message(), c.message) << c.json;
  }
}

// An ignored member nested 100000 arrays deep must be skipped without failing, and the policy_id
// after it must still be read.
TEST(DecodePolicy, SurvivesDeepNestingInIgnoredMembers) {
  std::string deep = "{\"x\": " + std::string(100000, '[') + std::string(100000, ']') +
                     ", \"policy_id\": \"deep\"}";
  EXPECT_EQ(decode_ok(deep).policy_id, "deep");
}

TEST(DecodePolicy, KeepsNulBytesAndEscapesInTexts) {
  Policy policy =
      decode_ok(R"({"policy_id": "a\u0000b", "ruleset": {"rules": [{"path": "/x\ty"}]}})");
  EXPECT_EQ(policy.policy_id, std::string("a\0b", 3));
  EXPECT_EQ(policy.ruleset.rules.at(0).path, "/x\ty");
}

}  // namespace
}  // namespace tessaline::landlock
