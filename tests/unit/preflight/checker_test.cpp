/*
 * Tests the preflight Checker against a loopback ledger server loaded with sample fixtures. Each
 * Check call first probes the health route. It then queries attestation and its verification, CVEs
 * and the SBOM as the CheckerConfig switches ask, and always the compliance labels. It returns
 * ordered Check records, warnings and Passed, Blocked and Error. The table test compares those
 * records and the exact request sequence row by row. Other tests cover an unreachable ledger under
 * fail-open and fail-closed, the log records written for failures, JSON output, and the mapping
 * from node settings to a CheckerConfig.
 */
#include "preflight/checker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_http.hpp"
#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::preflight {

// Printed by gtest when a comparison fails.
void PrintTo(const Check& check, std::ostream* out) {
  *out << "{" << check.Name << ", " << (check.Passed ? "passed" : "failed") << ", "
       << check.Severity << ", \"" << check.Message << "\"}";
}

namespace {

using namespace std::chrono_literals;
using testing::LedgerReply;
using testing::LoopbackLedger;
using testing::SampleLedgerFixtures;
using testing::TempDir;

// Holds NODE_CLEARANCE_LEVEL only when a level is given, so nullopt means the variable is unset.
// The table shows the checker keeps only the lowercase words "itar" and "cui": "ITAR" and "secret"
// are both reported as an empty clearance.
config::EnvLookup clearance(std::optional<std::string> level) {
  std::map<std::string, std::string> env;
  if (level) env["NODE_CLEARANCE_LEVEL"] = *level;
  return config::EnvironmentFrom(env);
}

// Turns on every blocking and requirement switch; FailOpen keeps its default.
CheckerConfig all_on() {
  CheckerConfig config;
  config.BlockCriticalCVEs = true;
  config.BlockHighCVEs = true;
  config.RequireAttestation = true;
  config.RequireSBOM = true;
  config.LedgerTimeout = 2s;
  return config;
}

// The positional switches are, in order, critical-CVE blocking, high-CVE blocking, required
// attestation and required SBOM.
CheckerConfig only(bool critical, bool high, bool attestation, bool sbom) {
  CheckerConfig config;
  config.BlockCriticalCVEs = critical;
  config.BlockHighCVEs = high;
  config.RequireAttestation = attestation;
  config.RequireSBOM = sbom;
  config.LedgerTimeout = 2s;
  return config;
}

// Expected records for checks that are off or find nothing to object to; they pass at info
// severity, so they never block.
const Check k_attestation_skipped{"attestation", true, "info",
                                  "attestation check skipped (not required)"};
const Check k_cve_disabled{"cve_scan", true, "info", "CVE blocking disabled"};
const Check k_sbom_skipped{"sbom", true, "info", "SBOM check skipped (not required)"};
// Which of the two label records a row expects depends on the image's compliance data in the
// fixtures.
const Check k_no_labels{"compliance_labels", true, "info", "no compliance labels on image"};
const Check k_labels_ok{"compliance_labels", true, "info", "compliance labels OK"};

// One expected outcome: the image and the config and clearance to check it with, and the checks,
// warnings and ledger routes it must produce.
struct Row {
  const char* what;
  std::string image;
  CheckerConfig config;
  std::optional<std::string> clearance;
  std::vector<Check> checks;
  std::vector<std::string> warnings;
  // The requests the checker made, in order, after the health probe.
  std::vector<std::string> routes;
};

// One row per line of the check table, run against the sample ledger.
std::vector<Row> rows() {
  // Requests follow the order of the checks: attestation lookup, its verify POST, CVEs, SBOM, then
  // compliance, which is asked for in every row. A slash in the image ID is sent as %2F in every
  // route. A missing SBOM or a failed SBOM query fails at high severity. A failed compliance query
  // still passes, at medium severity, and adds a warning.
  const std::string att = "GET /v1/attestations/";
  // A missing attestation, or a failed attestation query, stops that check before any verify
  // request. A failed or negative verification records only the attestation_signature failure,
  // without an attestation line. With critical CVEs present and critical blocking on, only
  // cve_critical is recorded even if high blocking is on too. A count that its switch does not
  // block passes with the counts. No scan data passes at medium with a warning.
  return {
      {"every check off",
       "nginx-alpine",
       only(false, false, false, false),
       std::nullopt,
       {k_attestation_skipped, k_cve_disabled, k_sbom_skipped, k_labels_ok},
       {},
       {"GET /v1/compliance/nginx-alpine"}},
      {"every check on, clean image",
       "nginx-alpine",
       all_on(),
       std::nullopt,
       {{"attestation", true, "info", "attestation verified (trust_level=high, signers=2)"},
        {"attestation_signature", true, "info", "attestation signatures valid"},
        {"cve_scan", true, "info", "CVE scan passed (C:0 H:0 M:3 L:1)"},
        {"sbom", true, "info", "SBOM present (format=spdx-json, packages=142)"},
        k_labels_ok},
       {},
       {att + "nginx-alpine", "POST /v1/attestations/nginx-alpine/verify",
        "GET /v1/cves/nginx-alpine", "GET /v1/sboms/nginx-alpine",
        "GET /v1/compliance/nginx-alpine"}},
      {"a manifest ID with a slash",
       "myorg/myapp-v1.2.3",
       all_on(),
       std::nullopt,
       {{"attestation", true, "info", "attestation verified (trust_level=medium, signers=1)"},
        {"attestation_signature", true, "info", "attestation signatures valid"},
        {"cve_scan", true, "info", "CVE scan passed (C:0 H:0 M:1 L:0)"},
        {"sbom", true, "info", "SBOM present (format=cyclonedx-json, packages=57)"},
        k_labels_ok},
       {},
       {att + "myorg%2Fmyapp-v1.2.3", "POST /v1/attestations/myorg%2Fmyapp-v1.2.3/verify",
        "GET /v1/cves/myorg%2Fmyapp-v1.2.3", "GET /v1/sboms/myorg%2Fmyapp-v1.2.3",
        "GET /v1/compliance/myorg%2Fmyapp-v1.2.3"}},
      {"no attestation on record",
       "unsigned-app",
       only(false, false, true, false),
       std::nullopt,
       {{"attestation", false, "critical", "no attestation found for image"},
        k_cve_disabled,
        k_sbom_skipped,
        k_no_labels},
       {},
       {att + "unsigned-app", "GET /v1/compliance/unsigned-app"}},
      {"verify request fails",
       "verifyfail-app",
       only(false, false, true, false),
       std::nullopt,
       {{"attestation_signature", false, "critical",
         "attestation signature verification failed: HTTP 502: verifier timed out"},
        k_cve_disabled,
        k_sbom_skipped,
        k_no_labels},
       {},
       {att + "verifyfail-app", "POST /v1/attestations/verifyfail-app/verify",
        "GET /v1/compliance/verifyfail-app"}},
      {"signatures invalid",
       "badsig-app",
       only(false, false, true, false),
       std::nullopt,
       {{"attestation_signature", false, "critical",
         "attestation signatures invalid: signature by build@halvanic.example does not verify"},
        k_cve_disabled,
        k_sbom_skipped,
        k_no_labels},
       {},
       {att + "badsig-app", "POST /v1/attestations/badsig-app/verify",
        "GET /v1/compliance/badsig-app"}},
      {"no verification result on record",
       "noverify-app",
       only(false, false, true, false),
       std::nullopt,
       {{"attestation_signature", false, "critical",
         "attestation signatures invalid: no verification result from the ledger"},
        k_cve_disabled,
        k_sbom_skipped,
        k_no_labels},
       {},
       {att + "noverify-app", "POST /v1/attestations/noverify-app/verify",
        "GET /v1/compliance/noverify-app"}},
      {"every query fails: blocks from each, labels only warn",
       "broken-app",
       all_on(),
       std::nullopt,
       {{"attestation", false, "critical",
         "failed to query attestation: HTTP 500: attestation store unavailable"},
        {"cve_scan", false, "high", "failed to query CVE status: HTTP 503: scanner offline"},
        {"sbom", false, "high", "failed to query SBOM: HTTP 500: sbom index corrupt"},
        {"compliance_labels", true, "medium",
         "compliance data unavailable: HTTP 500: compliance engine down"}},
       {"compliance check unavailable: HTTP 500: compliance engine down"},
       {att + "broken-app", "GET /v1/cves/broken-app", "GET /v1/sboms/broken-app",
        "GET /v1/compliance/broken-app"}},
      {"critical and high present: only the critical line",
       "vuln-app",
       only(true, true, false, false),
       std::nullopt,
       {k_attestation_skipped,
        {"cve_critical", false, "critical", "2 critical CVE(s) found"},
        k_sbom_skipped,
        k_no_labels},
       {},
       {"GET /v1/cves/vuln-app", "GET /v1/compliance/vuln-app"}},
      {"high blocking only",
       "vuln-app",
       only(false, true, false, false),
       std::nullopt,
       {k_attestation_skipped,
        {"cve_high", false, "high", "1 high-severity CVE(s) found"},
        k_sbom_skipped,
        k_no_labels},
       {},
       {"GET /v1/cves/vuln-app", "GET /v1/compliance/vuln-app"}},
      {"critical CVEs pass when only high ones block",
       "critical-app",
       only(false, true, false, false),
       std::nullopt,
       {k_attestation_skipped,
        {"cve_scan", true, "info", "CVE scan passed (C:2 H:0 M:0 L:0)"},
        k_sbom_skipped,
        k_no_labels},
       {},
       {"GET /v1/cves/critical-app", "GET /v1/compliance/critical-app"}},
      {"high CVEs pass when only critical ones block",
       "high-app",
       only(true, false, false, false),
       std::nullopt,
       {k_attestation_skipped,
        {"cve_scan", true, "info", "CVE scan passed (C:0 H:3 M:2 L:1)"},
        k_sbom_skipped,
        k_no_labels},
       {},
       {"GET /v1/cves/high-app", "GET /v1/compliance/high-app"}},
      {"no scan and no SBOM on record",
       "noscan-app",
       only(true, false, false, true),
       std::nullopt,
       {k_attestation_skipped,
        {"cve_scan", true, "medium", "no CVE scan data available (warning)"},
        {"sbom", false, "high", "no SBOM found for image"},
        k_no_labels},
       {"no CVE scan data available"},
       {"GET /v1/cves/noscan-app", "GET /v1/sboms/noscan-app", "GET /v1/compliance/noscan-app"}},
      {"ITAR image, no clearance",
       "itar-app",
       only(false, false, false, false),
       std::nullopt,
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_itar", false, "critical",
         "ITAR-controlled image blocked: node clearance is \"\", requires \"itar\""}},
       {},
       {"GET /v1/compliance/itar-app"}},
      {"ITAR image, clearance in capitals counts as none",
       "itar-app",
       only(false, false, false, false),
       "ITAR",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_itar", false, "critical",
         "ITAR-controlled image blocked: node clearance is \"\", requires \"itar\""}},
       {},
       {"GET /v1/compliance/itar-app"}},
      {"ITAR image on an ITAR node",
       "itar-app",
       only(false, false, false, false),
       "itar",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_itar", true, "info", "ITAR-controlled image: node is ITAR-cleared"}},
       {},
       {"GET /v1/compliance/itar-app"}},
      {"CUI image on a CUI node",
       "cui-app",
       only(false, false, false, false),
       "cui",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_cui", true, "info",
         "CUI image (category=CTI): node clearance \"cui\" is sufficient"}},
       {},
       {"GET /v1/compliance/cui-app"}},
      {"CUI image on an ITAR node",
       "cui-app",
       only(false, false, false, false),
       "itar",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_cui", true, "info",
         "CUI image (category=CTI): node clearance \"itar\" is sufficient"}},
       {},
       {"GET /v1/compliance/cui-app"}},
      {"CUI image, unknown clearance word",
       "cui-app",
       only(false, false, false, false),
       "secret",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_cui", false, "critical",
         "CUI image (category=CTI) blocked: node clearance is \"\", requires \"cui\" or \"itar\""}},
       {},
       {"GET /v1/compliance/cui-app"}},
      {"ITAR and CUI image on an ITAR node",
       "itar-cui-app",
       only(false, false, false, false),
       "itar",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_itar", true, "info", "ITAR-controlled image: node is ITAR-cleared"},
        {"compliance_cui", true, "info",
         "CUI image (category=EXPT): node clearance \"itar\" is sufficient"}},
       {},
       {"GET /v1/compliance/itar-cui-app"}},
      {"ITAR and CUI image on a CUI node: the CUI test is not made",
       "itar-cui-app",
       only(false, false, false, false),
       "cui",
       {k_attestation_skipped,
        k_cve_disabled,
        k_sbom_skipped,
        {"compliance_itar", false, "critical",
         "ITAR-controlled image blocked: node clearance is \"cui\", requires \"itar\""}},
       {},
       {"GET /v1/compliance/itar-cui-app"}},
  };
}

// All rows share one ledger whose request log keeps growing, so only entries after before belong
// to the current row. A fresh Checker is built for each row with that row's config and clearance,
// logging to a discard logger.
TEST(CheckerTest, EveryRowOfTheCheckTable) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.what);
    size_t before = ledger.requests().size();
    Checker checker(ledger::NewHTTPClient(ledger.url(), "", 2s), row.config, logging::NewDiscard(),
                    clearance(row.clearance));
    Result result = checker.Check(row.image);
    EXPECT_EQ(result.Checks, row.checks);
    EXPECT_EQ(result.Warnings, row.warnings);
    // In every row Blocked equals "some check failed", Passed is its opposite, and Error stays
    // empty because the ledger is reachable.
    bool blocked =
        std::any_of(row.checks.begin(), row.checks.end(), [](const Check& c) { return !c.Passed; });
    EXPECT_EQ(result.Blocked, blocked);
    EXPECT_EQ(result.Passed, !blocked);
    EXPECT_FALSE(result.Error);

    auto requests = ledger.requests();
    std::vector<std::string> routes;
    for (size_t i = before; i < requests.size(); ++i) {
      routes.push_back(requests[i].method + " " + requests[i].path);
    }
    // The health probe comes first even when every check is off.
    std::vector<std::string> want = {"GET /v1/health"};
    want.insert(want.end(), row.routes.begin(), row.routes.end());
    EXPECT_EQ(routes, want);
  }
}

// BlockReason returns the message of the first failed check; a default Result has no checks, so it
// falls back to a generic text.
TEST(CheckerTest, TheReasonIsTheFirstFailedCheck) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  Checker checker(ledger::NewHTTPClient(ledger.url(), "", 2s), all_on(), logging::NewDiscard(),
                  clearance(std::nullopt));
  Result result = checker.Check("broken-app");
  ASSERT_TRUE(result.Blocked);
  EXPECT_EQ(BlockReason(result),
            "failed to query attestation: HTTP 500: attestation store unavailable");

  Result passed;
  EXPECT_EQ(BlockReason(passed), "one or more checks failed");
}

// Reads the JSON logger's output, one object per line, into records in the order they were
// written.
std::vector<nlohmann::json> log_records(const std::string& path) {
  std::vector<nlohmann::json> records;
  std::istringstream in(testing::read_file(path));
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

// Whether the health probe gets HTTP 503 or no connection at all, Check stops after the probe with
// a single failed ledger_connectivity record. FailOpen decides the outcome: open passes at high
// severity and adds a warning; closed blocks at critical severity and sets Error to the check
// message. Either way exactly one ERROR record is logged, and its error text appears inside the
// check message.
TEST(CheckerTest, UnreachableLedgerFailsClosedOrOpen) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // Only the health route is overridden; the other routes would still answer, and the request
  // count below shows they are never asked.
  ledger.set_reply("GET /v1/health", LedgerReply::Status(503, "maintenance"));
  testing::ClosedPort closed;
  struct Case {
    std::string url;
    bool fail_open;
    std::string text;
  };
  // Only a prefix is compared: the connection error text follows "GET " for the closed port, and a
  // mode suffix follows in every case.
  const Case cases[] = {
      {ledger.url(), false, "Tallowmere unreachable: ledger unhealthy: HTTP 503"},
      {ledger.url(), true, "Tallowmere unreachable: ledger unhealthy: HTTP 503"},
      {closed.url(), false, "Tallowmere unreachable: ledger unreachable: GET "},
      {closed.url(), true, "Tallowmere unreachable: ledger unreachable: GET "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + (c.fail_open ? " fail-open" : " fail-closed"));
    // A new temp directory per case gives each case its own log file, so exactly one record is
    // expected.
    TempDir dir;
    auto logger = logging::New("debug", "json", dir / "log.json");
    ASSERT_TRUE(logger);
    CheckerConfig config = all_on();
    config.FailOpen = c.fail_open;
    size_t before = ledger.requests().size();
    Checker checker(ledger::NewHTTPClient(c.url, "", 2s), config, *logger,
                    clearance(std::string("itar")));
    Result result = checker.Check("nginx-alpine");

    // Nothing but the health probe is asked.
    EXPECT_EQ(ledger.requests().size(), before + (c.url == ledger.url() ? 1 : 0));
    ASSERT_EQ(result.Checks.size(), 1u);
    const Check& only = result.Checks[0];
    EXPECT_EQ(only.Name, "ledger_connectivity");
    EXPECT_FALSE(only.Passed);
    EXPECT_TRUE(only.Message.starts_with(c.text)) << only.Message;
    if (c.fail_open) {
      EXPECT_TRUE(result.Passed);
      EXPECT_FALSE(result.Blocked);
      EXPECT_EQ(only.Severity, "high");
      EXPECT_TRUE(only.Message.ends_with(" (fail-open: proceeding with warning)"));
      ASSERT_EQ(result.Warnings.size(), 1u);
      // The warning is the check message without the fail-open suffix.
      EXPECT_EQ(result.Warnings[0] + " (fail-open: proceeding with warning)", only.Message);
      EXPECT_FALSE(result.Error);
    } else {
      EXPECT_FALSE(result.Passed);
      EXPECT_TRUE(result.Blocked);
      EXPECT_EQ(only.Severity, "critical");
      EXPECT_TRUE(only.Message.ends_with(" (fail-closed: blocking deployment)"));
      EXPECT_TRUE(result.Warnings.empty());
      ASSERT_TRUE(result.Error);
      EXPECT_EQ(result.Error->message(), only.Message);
    }
    auto records = log_records(dir / "log.json");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["level"], "ERROR");
    EXPECT_EQ(records[0]["msg"], "preflight: ledger unreachable");
    EXPECT_TRUE(only.Message.find(records[0]["error"].get<std::string>()) != std::string::npos);
  }
}

// With critical CVE blocking and a required SBOM, vuln-app fails two checks. Each failure gets one
// WARN record, in check order, with the check name, severity and message as fields. Passing checks
// write no records, even at debug level.
TEST(CheckerTest, EveryBlockingCheckIsLogged) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  TempDir dir;
  auto logger = logging::New("debug", "json", dir / "log.json");
  ASSERT_TRUE(logger);
  Checker checker(ledger::NewHTTPClient(ledger.url(), "", 2s), only(true, true, false, true),
                  *logger, clearance(std::nullopt));
  Result result = checker.Check("vuln-app");
  ASSERT_TRUE(result.Blocked);
  auto records = log_records(dir / "log.json");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[0]["msg"], "preflight check failed");
  EXPECT_EQ(records[0]["check"], "cve_critical");
  EXPECT_EQ(records[0]["severity"], "critical");
  EXPECT_EQ(records[0]["message"], "2 critical CVE(s) found");
  EXPECT_EQ(records[1]["check"], "sbom");
  EXPECT_EQ(records[1]["message"], "no SBOM found for image");
}

// ToJSON writes passed, blocked and checks in that order, leaves out Error, and adds warnings only
// when there are some.
TEST(CheckerTest, ResultAsJSON) {
  Result result;
  result.Checks = {{"sbom", true, "info", "SBOM check skipped (not required)"}};
  result.Error = util::Error("not serialised");
  EXPECT_EQ(ToJSON(result).dump(),
            R"j({"passed":true,"blocked":false,"checks":[{"name":"sbom","passed":true,)j"
            R"j("severity":"info","message":"SBOM check skipped (not required)"}]})j");
  result.Warnings = {"w"};
  EXPECT_EQ(ToJSON(result)["warnings"], nlohmann::ordered_json::array({"w"}));
}

TEST(CheckerTest, ConfigFromTheNodeSettings) {
  config::PreflightConfig node;
  node.BlockCriticalCVEs = false;
  node.BlockHighCVEs = true;
  node.RequireAttestation = true;
  node.RequireSBOM = true;
  node.FailOpen = true;
  node.Timeout = std::chrono::seconds(0);
  // Each switch and FailOpen are copied from the node settings.
  CheckerConfig config = ConfigFromNode(node);
  EXPECT_FALSE(config.BlockCriticalCVEs);
  EXPECT_TRUE(config.BlockHighCVEs);
  EXPECT_TRUE(config.RequireAttestation);
  EXPECT_TRUE(config.RequireSBOM);
  EXPECT_TRUE(config.FailOpen);
  // A zero timeout falls back to 10 seconds, while a non-zero one such as 1500 ms is kept.
  EXPECT_EQ(config.LedgerTimeout, 10s);
  node.Timeout = 1500ms;
  EXPECT_EQ(ConfigFromNode(node).LedgerTimeout, 1500ms);
}

}  // namespace
}  // namespace tessaline::preflight
