/*
 * Checks each ArgRule kind against argument counts and the exact message check gives for a refused
 * count. The first test runs a table of accepted and refused counts. The second checks how none()
 * quotes the first offending word.
 */
#include "cli/arg_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::cli {
namespace {

// One row: the rule, how many generated arguments to give it, and the exact message wanted.
struct ArgRuleCase {
  ArgRule rule;
  int count;
  std::string error;  // empty: accepted
};

TEST(ArgRule, CountsAndMessages) {
  const std::vector<ArgRuleCase> cases = {
      {ArgRule::exactly(1), 1, ""},
      {ArgRule::exactly(1), 0, "accepts 1 arg(s), received 0"},
      {ArgRule::exactly(2), 3, "accepts 2 arg(s), received 3"},
      {ArgRule::at_least(1), 1, ""},
      {ArgRule::at_least(2), 5, ""},
      {ArgRule::at_least(2), 1, "requires at least 2 arg(s), only received 1"},
      {ArgRule::at_most(1), 0, ""},
      {ArgRule::at_most(1), 1, ""},
      {ArgRule::at_most(1), 2, "accepts at most 1 arg(s), received 2"},
      {ArgRule::between(1, 2), 1, ""},
      {ArgRule::between(1, 2), 2, ""},
      {ArgRule::between(1, 2), 0, "accepts between 1 and 2 arg(s), received 0"},
      {ArgRule::between(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
      {ArgRule::any(), 0, ""},
      {ArgRule::any(), 7, ""},
      {ArgRule::none(), 0, ""},
      {ArgRule::none(), 2, "unknown command \"arg0\" for \"tessaline zarududo list\""},
  };
  for (const ArgRuleCase& c : cases) {
    std::vector<std::string> args;
    // Words are "arg0", "arg1" and so on, so none() given two arguments names "arg0", the first
    // word, in its message.
    for (int i = 0; i < c.count; ++i) args.push_back("arg" + std::to_string(i));
    auto checked = c.rule.check(args, "tessaline zarududo list");
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the expectation fails, so error() is read only
      // for a refused check.
      EXPECT_TRUE(checked) << c.count << " args: " << checked.error().message();
    } else {
      // ASSERT ends the test on a wrongly accepted case, so error() is never read from a success.
      ASSERT_FALSE(checked) << c.count << " args accepted, wanted: " << c.error;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

TEST(ArgRule, NoneQuotesTheOffendingWord) {
  // The quote and newline in the first word come back escaped as \" and \n; only the first word is
  // named.
  auto checked = ArgRule::none().check({"a\"b\n", "c"}, "tessaline run");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), R"(unknown command "a\"b\n" for "tessaline run")");
}

}  // namespace
}  // namespace tessaline::cli
