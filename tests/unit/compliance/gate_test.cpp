/*
 * Tests the compliance gate. IsActive is true only when TESS_COMPLIANCE_MODE, trimmed of
 * surrounding whitespace, is exactly "enforce". CheckEnforce passes whenever the gate is inactive.
 * When active, a blank endpoint always fails, even when skipping. Otherwise the endpoint gets one
 * GET probe, and any HTTP answer passes, whatever its status. A closed port fails unless skip is
 * true.
 */
#include "compliance/gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/http_fault_server.hpp"
#include "support/loopback_http.hpp"

namespace tessaline::compliance {
namespace {

using namespace std::chrono_literals;
using testing::FaultReply;
using testing::HttpFaultServer;

// A null value leaves the variable unset rather than empty; the two-second probe timeout bounds
// each check.
GateOptions mode(std::optional<std::string> value) {
  std::map<std::string, std::string> env;
  if (value) env["TESS_COMPLIANCE_MODE"] = *value;
  GateOptions options;
  options.env = config::EnvironmentFrom(env);
  options.probe_timeout = 2s;
  return options;
}

TEST(ComplianceGateTest, ActiveOnlyForEnforce) {
  // Surrounding spaces, tabs and line feeds are trimmed, but case and the exact word matter:
  // "ENFORCE" and "enforced" are inactive.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"enforce", true},  {" enforce\n", true},  {"\tenforce ", true},
      {"ENFORCE", false}, {"Enforce", false},    {"enforced", false},
      {"", false},        {std::nullopt, false}, {"audit", false},
  };
  for (const auto& [value, active] : cases) {
    EXPECT_EQ(IsActive(mode(value)), active) << value.value_or("(unset)");
  }
}

TEST(ComplianceGateTest, InactiveGateNeverRefuses) {
  testing::ClosedPort closed;
  // With the gate inactive, neither an empty endpoint nor a closed port with skip false is
  // refused.
  EXPECT_TRUE(CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", "", std::nullopt, mode("audit")));
  EXPECT_TRUE(
      CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", closed.url(), false, mode(std::nullopt)));
}

TEST(ComplianceGateTest, EmptyEndpointIsRefusedEvenWhenSkipping) {
  // Both an unset skip and skip true must still refuse a blank endpoint; whitespace only counts as
  // blank.
  for (std::optional<bool> skip : {std::optional<bool>(), std::optional<bool>(true)}) {
    auto result = CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", " \t ", skip, mode("enforce"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Service, "tessaline");
    EXPECT_EQ(result.error().EndpointEnvKey, "TESSALINE_LEDGER_URL");
    EXPECT_EQ(result.error().Reason, "TESSALINE_LEDGER_URL is unset or empty");
    EXPECT_EQ(result.error().message(),
              "compliance: TESS_COMPLIANCE_MODE=enforce but tessaline cannot emit provenance: "
              "TESSALINE_LEDGER_URL is unset or empty (set TESSALINE_LEDGER_URL)");
    // The converted error matches ErrEnforcedIdentity and keeps the same message.
    util::Error as_error = result.error().to_error();
    EXPECT_TRUE(util::Is(as_error, ErrEnforcedIdentity));
    EXPECT_EQ(as_error.message(), result.error().message());
  }
}

TEST(ComplianceGateTest, AnyAnswerOfAListeningPortIsReachable) {
  HttpFaultServer server;
  // A 500 status is still an answer, so the endpoint counts as reachable.
  server.set_reply("/api/", FaultReply::Status(500, "internal error"));
  // Headers, then a body that would take minutes: the probe does not read it.
  server.set_reply("/slow/", FaultReply::Paced(std::string(1000, 'x'), 10, 60s));
  // " <url>/api/// " is trimmed and its trailing slashes collapse to one, giving path "/api/";
  // "/slow" gets one slash added, giving "/slow/".
  for (const std::string& endpoint : {" " + server.url() + "/api/// ", server.url() + "/slow"}) {
    auto result =
        CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", endpoint, false, mode("enforce"));
    EXPECT_TRUE(result) << endpoint << ": " << (result ? "" : result.error().message());
  }
  auto requests = server.requests();
  // Two checks made exactly two requests: one GET each, no retries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/");
  EXPECT_EQ(requests[1].path, "/slow/");
  // A root endpoint gets one "/" (404 is an answer too).
  EXPECT_TRUE(CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", server.url() + "/", std::nullopt,
                           mode("enforce")));
  EXPECT_EQ(server.requests().back().path, "/");
}

TEST(ComplianceGateTest, ClosedPortIsRefusedUnlessSkipped) {
  testing::ClosedPort closed;
  auto result =
      CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", closed.url() + "/", false, mode("enforce"));
  ASSERT_FALSE(result);
  const std::string prefix = "TESSALINE_LEDGER_URL=" + closed.url() + "/ is unreachable: GET ";
  EXPECT_TRUE(result.error().Reason.starts_with(prefix)) << result.error().Reason;
  EXPECT_TRUE(result.error().message().starts_with(
      "compliance: TESS_COMPLIANCE_MODE=enforce but tessaline cannot emit provenance: " + prefix));
  EXPECT_TRUE(result.error().message().ends_with(" (set TESSALINE_LEDGER_URL)"));

  // Skip true passes without a reachable endpoint.
  EXPECT_TRUE(
      CheckEnforce("tessaline", "TESSALINE_LEDGER_URL", closed.url(), true, mode("enforce")));
}

}  // namespace
}  // namespace tessaline::compliance
