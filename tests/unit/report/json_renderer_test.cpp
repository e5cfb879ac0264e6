/*
 * Tests the JSON report renderer by rendering fixture reports and reading them back with the jq
 * command-line tool, so an independent parser checks the output. Each test skips when jq is
 * absent. Expected values are rebuilt from the same Report fields, which pins field names, key
 * order, omitted keys, number formatting and escaping.
 */
#include "report/json_renderer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "consumers.hpp"
#include "report_fixtures.hpp"

namespace tessaline::report {
namespace {

using testing::FullDemoReport;
using testing::HostileReport;
using testing::Jq;
using testing::SmallLiveReport;

// A failed render is recorded, but the partial output is still returned for the checks that
// follow.
std::string render(const Report& report) {
  std::string out;
  EXPECT_TRUE(JSONRenderer().Render(out, report));
  return out;
}

// jq's compact answer, parsed, so it can be compared with values built from the model.
nlohmann::json ask_jq(const std::string& filter, const std::string& json) {
  const auto run = Jq(filter, json);
  EXPECT_EQ(run.exit_code, 0) << filter << ": " << run.err;
  // With exceptions off, jq output that does not parse becomes a discarded value, which fails any
  // equality check instead of throwing.
  return nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
}

// The do-while(0) wrapper makes the macro a single statement. GTEST_SKIP returns from the
// enclosing function, so the macro must be used directly in a test body.
#define REQUIRE_JQ()                                        \
  do {                                                      \
    std::string why;                                        \
    if (!testing::HaveTool("jq", why)) GTEST_SKIP() << why; \
  } while (0)

TEST(JSON, FullDemonstrationReportReadByJq) {
  REQUIRE_JQ();
  const Report report = FullDemoReport();
  const std::string json = render(report);
  // rfind from position 0 can only match a prefix: the output must open with title as its first
  // key, indented by two spaces.
  EXPECT_EQ(json.rfind("{\n  \"title\": \"Tess Platform Compliance Report (Demo Data)\",\n", 0),
            0u);
  EXPECT_EQ(json.back(), '\n');

  // keys_unsorted lists keys in the order they were written, so this pins the order as well as the
  // set.
  EXPECT_EQ(ask_jq("keys_unsorted", json),
            nlohmann::json({"title", "generated_at", "generated_by", "total_images",
                            "compliant_images", "non_compliant_images", "frameworks", "images",
                            "cve_summary", "fips", "recommendations", "demo", "demo_reason"}));
  EXPECT_EQ(ask_jq("[.generated_at, .generated_by, .total_images, .compliant_images, "
                   ".non_compliant_images, .demo, .demo_reason]",
                   json),
            nlohmann::json({"2026-12-17T10:30:00Z", "Tess Platform v1.0", 5, 3, 2, true,
                            "ledger unreachable: connection refused"}));
  EXPECT_EQ(
      ask_jq(".cve_summary", json),
      nlohmann::json({{"critical", 1}, {"high", 3}, {"medium", 10}, {"low", 24}, {"total", 38}}));

  // The expected frameworks are rebuilt field by field from the model, in the same order the jq
  // filter picks them.
  nlohmann::json frameworks = nlohmann::json::array();
  for (const FrameworkReport& f : report.Frameworks) {
    nlohmann::json requirements = nlohmann::json::array();
    for (const Requirement& r : f.Requirements)
      requirements.push_back({r.ID, r.Name, r.Status, r.Automated, r.Evidence, r.Remediation});
    frameworks.push_back({f.Name, f.Version, f.Compliant, f.Score, f.AutoChecks, f.ManualChecks,
                          f.TotalChecks, requirements});
  }
  EXPECT_EQ(ask_jq("[.frameworks[] | [.name, .version, .compliant, .score, .auto_checks, "
                   ".manual_checks, .total_checks, [.requirements[] | [.id, .name, .status, "
                   ".automated, .evidence, .remediation]]]]",
                   json),
            frameworks);

  // CVE counts are compared as a five-element array in critical, high, medium, low, total order.
  nlohmann::json images = nlohmann::json::array();
  for (const ImageReport& i : report.Images) {
    images.push_back({i.Digest, i.Repository, i.Tag, i.Attested, i.TrustLevel, i.HasSBOM,
                      i.FIPSEnabled,
                      nlohmann::json::array(
                          {i.CVEs.Critical, i.CVEs.High, i.CVEs.Medium, i.CVEs.Low, i.CVEs.Total}),
                      i.Frameworks});
  }
  EXPECT_EQ(ask_jq("[.images[] | [.digest, .repository, .tag, .attested, .trust_level, "
                   ".has_sbom, .fips_enabled, [.cves.critical, .cves.high, .cves.medium, "
                   ".cves.low, .cves.total], .frameworks]]",
                   json),
            images);
  // The framework map is written in key order.
  EXPECT_EQ(ask_jq(".images[0].frameworks | keys_unsorted", json),
            nlohmann::json({"CMMC Level 2", "EU AI Act", "ISO 42001", "Iron Bank Registry",
                            "NIST 800-171", "NIST AI RMF"}));

  nlohmann::json recommendations = nlohmann::json::array();
  for (const Recommendation& r : report.Recommendations)
    recommendations.push_back({r.Priority, r.Framework, r.Requirement, r.Action});
  EXPECT_EQ(ask_jq("[.recommendations[] | [.priority, .framework, .requirement, .action]]", json),
            recommendations);
  EXPECT_EQ(ask_jq(".fips", json), nlohmann::json::parse(R"({"enabled": true,
              "provider_path": "/usr/lib/ossl-modules/fips.so", "cmvp_certificate": "4985",
              "standard": "FIPS 140-3", "crypto_policy": "FIPS",
              "validated_algorithms": ["AES-128-GCM", "AES-256-GCM", "SHA-256", "SHA-384",
                "SHA-512", "ECDSA-P256", "ECDSA-P384", "RSA-2048", "RSA-4096", "HMAC-SHA-256"],
              "provider_verified": true})"));

  // Scores as Go-style shortest numbers.
  EXPECT_NE(json.find("\"score\": 94.54545454545455,"), std::string::npos);
  // A whole score is written as 100 with no fractional part, and 94.5 is written with no padding
  // digits.
  EXPECT_NE(json.find("\"score\": 100,"), std::string::npos);
  EXPECT_NE(json.find("\"score\": 94.5,"), std::string::npos);
}

TEST(JSON, LiveReportLeavesOutWhatItDoesNotHave) {
  REQUIRE_JQ();
  Report report = SmallLiveReport();
  // 250000000 nanoseconds is 0.25 s, which is expected as ".25" with the trailing zeros trimmed.
  report.GeneratedAt.nanos = 250000000;
  const std::string json = render(report);
  // The fips, recommendations and demo_reason keys are left out when the report has none, while
  // frameworks stays as an empty array.
  EXPECT_EQ(
      ask_jq("keys_unsorted", json),
      nlohmann::json({"title", "generated_at", "generated_by", "total_images", "compliant_images",
                      "non_compliant_images", "frameworks", "images", "cve_summary", "demo"}));
  EXPECT_EQ(ask_jq("[.frameworks, .demo, .generated_at, .images[0].tag]", json),
            nlohmann::json({nlohmann::json::array(), false, "2026-12-17T10:30:00.25Z", ""}));

  // A default FIPS report writes only the two booleans, and every other FIPS field is left out.
  report.FIPS = FIPSReport{};
  EXPECT_EQ(ask_jq(".fips", render(report)),
            nlohmann::json({{"enabled", false}, {"provider_verified", false}}));
}

TEST(JSON, HostileTextsAreEscapedAndReadBack) {
  REQUIRE_JQ();
  const Report report = HostileReport();
  const std::string json = render(report);
  EXPECT_EQ(json.find('<'), std::string::npos);
  EXPECT_EQ(json.find('>'), std::string::npos);
  EXPECT_EQ(json.find('&'), std::string::npos);
  EXPECT_NE(json.find("\\u003c/script\\u003e\\u003cimg"), std::string::npos);
  // jq decodes the escapes back to exactly the fixture's string.
  EXPECT_EQ(ask_jq(".images[0].repository", json), nlohmann::json(testing::k_hostile));
  // Invalid UTF-8 becomes U+FFFD; control characters are escaped and read back as they were.
  EXPECT_EQ(ask_jq(".images[0].digest", json), nlohmann::json("sha256:\x02"
                                                              "bad\xEF\xBF\xBD"));
  // Here \x01 and the escape byte survive the round trip, while each of the two invalid bytes
  // becomes its own U+FFFD.
  EXPECT_EQ(ask_jq(".title", json), nlohmann::json(std::string(testing::k_hostile) +
                                                   " \x01\x1b[31m \xEF\xBF\xBD\xEF\xBF\xBD end"));
}

}  // namespace
}  // namespace tessaline::report
