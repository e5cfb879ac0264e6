/*
 * Checks how NewLedgerClient picks its base URL and its bearer token. The configured LedgerURL
 * wins, while an empty one or a null config falls back to the built-in default, and the timeout is
 * 15 seconds in all three cases. The token comes only from the environment lookup handed to the
 * client, which a LoopbackLedger verifies by recording each request and flagging a wrong
 * Authorization header.
 */
#include "cli/ledger_client.hpp"

#include <gtest/gtest.h>

#include "support/loopback_ledger.hpp"

namespace tessaline::cli {
namespace {

using testing::LoopbackLedger;

TEST(LedgerClientTest, TheConfiguredURLOrTheBuiltInOneWithFifteenSeconds) {
  config::Config configured;
  configured.LedgerURL = "http://ledger.example:9000";
  config::Config unset;
  unset.LedgerURL = "";
  struct Case {
    const config::Config* config;
    std::string url;
  };
  for (const Case& c :
       {Case{&configured, "http://ledger.example:9000"}, Case{&unset, config::k_default_ledger_url},
        Case{nullptr, config::k_default_ledger_url}}) {
    SCOPED_TRACE(c.url);
    // The second argument is the variable lookup; returning nullopt stands for an unset variable.
    auto client = NewLedgerClient(c.config, [](const std::string&) { return std::nullopt; });
    EXPECT_EQ(client->base_url(), c.url);
    EXPECT_EQ(client->timeout(), std::chrono::seconds(15));
  }
}

// The ledger refuses (as a violation) any request whose bearer token is not the one it expects,
// and any Authorization header when it expects none: the configured API key is never sent.
TEST(LedgerClientTest, TheTokenComesFromTheVariableNeverFromTheConfiguredKey) {
  struct Case {
    std::optional<std::string> variable;
    std::string expected_token;
  };
  for (const Case& c : {Case{"from-env", "from-env"}, Case{std::nullopt, ""}}) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    // When the variable is unset, the loopback expects an empty token, which means no
    // Authorization header at all.
    LoopbackLedger ledger(testing::SampleLedgerFixtures(), {.token = c.expected_token});
    config::Config config;
    config.LedgerURL = ledger.url();
    config.LedgerAPIKey = "configured-key";
    std::vector<std::string> asked;
    auto client = NewLedgerClient(&config, [&](const std::string& name) {
      asked.push_back(name);
      return c.variable;
    });
    auto pinged = client->Ping();
    EXPECT_TRUE(pinged) << pinged.error().message();
    // `asked` records every name looked up: exactly one, the token variable, however many fields
    // the config holds.
    EXPECT_EQ(asked, std::vector<std::string>{"TESSALINE_LEDGER_TOKEN"});
    ASSERT_EQ(ledger.requests().size(), 1u);
    EXPECT_EQ(ledger.requests()[0].header("Authorization"),
              c.variable ? std::optional<std::string>("Bearer " + *c.variable) : std::nullopt);
    EXPECT_TRUE(ledger.take_violations().empty());
  }
}

}  // namespace
}  // namespace tessaline::cli
