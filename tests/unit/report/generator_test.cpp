/*
 * Tests the report Generator in demo and live modes. A null client, an unreachable ledger or a
 * failed health check gives the built-in demo report. The tests pin that report's title, counts,
 * framework table and recommendations, and show how image and framework filters reshape it. With a
 * loopback fleet ledger, the report is built from each image's compliance answer: images with no
 * status or an undecodable one are left out, and a failing workload list fails the whole call. The
 * NIST 800-171 catalogue and its scoring are also checked on their own.
 */
#include "report/generator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "live_ledger.hpp"
#include "report/demo_data.hpp"
#include "report/nist_800_171.hpp"
#include "support/loopback_http.hpp"

namespace tessaline::report {
namespace {

using testing::ComplianceJSON;
using testing::FleetImage;
using testing::FleetLedger;

// A null client yields the demo report. On an error the failure is recorded and a default Report
// is returned, so the test can go on.
Report demo(const GenerateOptions& options = {}) {
  auto report = Generator(nullptr).Generate(options);
  EXPECT_TRUE(report) << report.error().message();
  return report ? *report : Report{};
}

std::vector<std::string> names_of(const std::vector<FrameworkReport>& frameworks) {
  std::vector<std::string> out;
  for (const auto& framework : frameworks) out.push_back(framework.Name);
  return out;
}

TEST(DemoReport, FullDemonstrationDataWithItsCountsAndRecommendations) {
  const Report report = demo();
  EXPECT_EQ(report.Title, "Tess Platform Compliance Report (Demo Data)");
  EXPECT_EQ(report.GeneratedBy, "Tess Platform v1.0");
  EXPECT_TRUE(report.Demo);
  // 3 of 5 images compliant gives a rate of 60.0. The filter cases below show the status: PARTIAL
  // for 3 of 5, COMPLIANT for 1 of 1, NON-COMPLIANT for 0 of 1.
  EXPECT_EQ(report.TotalImages, 5);
  EXPECT_EQ(report.CompliantImages, 3);
  EXPECT_EQ(report.NonCompliantImages, 2);
  EXPECT_EQ(report.OverallStatus(), "PARTIAL");
  EXPECT_DOUBLE_EQ(report.ComplianceRate(), 60.0);
  EXPECT_EQ(report.CVESummary, (CVESummary{1, 3, 10, 24, 38}));
  EXPECT_EQ(names_of(report.Frameworks),
            (std::vector<std::string>{"EU AI Act", "NIST AI RMF", "ISO 42001", "NIST 800-171",
                                      "CMMC Level 2", "Iron Bank Registry"}));
  std::vector<size_t> sizes;
  for (const auto& framework : report.Frameworks) sizes.push_back(framework.Requirements.size());
  // The 110 NIST 800-171 requirements are the full catalogue checked in the NIST800171 tests.
  EXPECT_EQ(sizes, (std::vector<size_t>{10, 10, 10, 110, 8, 5}));

  ASSERT_EQ(report.Images.size(), 5u);
  EXPECT_EQ(report.Images[0].Digest,
            "sha256:a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2");
  EXPECT_EQ(report.Images[1].Digest,
            "sha256:b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3d4e5f6a1b2c3");
  // Offset 7 skips the "sha256:" prefix, and 12 characters of the hex digest are compared.
  EXPECT_EQ(report.Images[4].Digest.substr(7, 12), "e5f6a1b2c3d4");
  const ImageReport& agent = report.Images[3];
  // Only the part from the '/' onward is fixed. The namespace is taken from the repository itself
  // further down and used to build the expected image references.
  EXPECT_EQ(agent.Repository.substr(agent.Repository.find('/')), "/monitoring-agent");
  EXPECT_EQ(agent.Frameworks.size(), 6u);
  // The monitoring-agent image fails all 6 of its frameworks, while data-pipeline fails only ISO
  // 42001.
  for (const auto& [name, passed] : agent.Frameworks) EXPECT_FALSE(passed) << name;
  const ImageReport& pipeline = report.Images[1];
  for (const auto& [name, passed] : pipeline.Frameworks)
    EXPECT_EQ(passed, name != "ISO 42001") << name;

  ASSERT_TRUE(report.FIPS);
  EXPECT_EQ(report.FIPS->CMVPCertificate, "4985");
  EXPECT_EQ(report.FIPS->ValidatedAlgorithms.size(), 10u);

  const std::string ns = agent.Repository.substr(0, agent.Repository.find('/'));
  const std::string agent_ref = ns + "/monitoring-agent:v1.2.0";
  const std::vector<Recommendation> expected = {
      {"high", "CMMC Level 2", "",
       "Remediate 1 high-severity CVE(s) in " + ns + "/data-pipeline:v1.8.0"},
      {"critical", "All", "",
       "Complete attestation for " + agent_ref +
           " — unattested images cannot be verified for compliance"},
      {"high", "All", "",
       "Generate SBOM for " + agent_ref +
           " — required by EU AI Act Art. 10 and NIST AI RMF MAP-1.1"},
      {"critical", "NIST 800-171", "",
       "Remediate 1 critical CVE(s) in " + agent_ref + " — blocks deployment per policy"},
      {"high", "CMMC Level 2", "", "Remediate 2 high-severity CVE(s) in " + agent_ref},
      {"high", "ISO 42001", "9.2", "Complete attestation for all deployed images"},
      {"high", "ISO 42001", "10.1",
       "Create remediation plan for CVE-2024-3094, CVE-2024-21626, CVE-2024-0132"},
  };
  // The comparison is order-sensitive. Recommendations for images, in image order, come before the
  // ones tied to a framework requirement, which carry that requirement's ID.
  EXPECT_EQ(report.Recommendations, expected);
}

TEST(DemoReport, FixedFrameworkHeadersAreStoredNotRecomputed) {
  const Report report = demo();
  const FrameworkReport& iso = report.Frameworks[2];
  EXPECT_FALSE(iso.Compliant);
  // Score 78.3 and 12 + 8 = 20 checks are stored values. The ISO 42001 list has only 10
  // requirements, so these numbers cannot come from counting it.
  EXPECT_DOUBLE_EQ(iso.Score, 78.3);
  EXPECT_EQ(iso.AutoChecks, 12);
  EXPECT_EQ(iso.ManualChecks, 8);
  EXPECT_EQ(iso.TotalChecks, 20);
  EXPECT_EQ(iso.Requirements[7].Evidence, "Audit trail incomplete for 2 images");
  EXPECT_EQ(iso.Requirements[8].Evidence, "3 open CVEs without remediation plan");
  for (const auto& framework : report.Frameworks) {
    for (const auto& requirement : framework.Requirements) {
      // In every framework a requirement is automated exactly when its status is "pass" or "fail";
      // the other statuses are manual.
      EXPECT_EQ(requirement.Automated, requirement.Status == "pass" || requirement.Status == "fail")
          << framework.Name << " " << requirement.ID;
      EXPECT_FALSE(requirement.Name.empty());
      EXPECT_FALSE(requirement.Evidence.empty());
    }
  }
  const FrameworkReport& iron_bank = report.Frameworks[5];
  EXPECT_EQ(iron_bank.Requirements[0].Name, "Source Image from Approved Registry");
  EXPECT_EQ(iron_bank.Requirements[4].ID, "IB-5");
}

TEST(DemoReport, Filters) {
  struct Case {
    std::vector<std::string> frameworks;
    std::vector<std::string> images;
    std::vector<std::string> want_frameworks;
    size_t want_images;
    int64_t want_compliant;
    std::string_view want_status;
    size_t want_recommendations;
    size_t want_warnings;
  };
  const std::vector<std::string> all = {"EU AI Act",    "NIST AI RMF",  "ISO 42001",
                                        "NIST 800-171", "CMMC Level 2", "Iron Bank Registry"};
  // Each case gives the framework keys and image filters, then the expected framework names, image
  // count, compliant count, status, and recommendation and warning counts. A filter that matches
  // nothing keeps everything and adds a warning. For example, "no-such-image" leaves all 5 images
  // and gives 1 warning.
  const Case cases[] = {
      // Kept in the table's order whatever the order asked; only the image lines remain.
      {{"iron-bank", "nist-800-171"},
       {},
       {"NIST 800-171", "Iron Bank Registry"},
       5,
       3,
       "PARTIAL",
       5,
       0},
      // Names, not keys, match nothing: every framework stays, with a warning.
      {{"NIST 800-171"}, {}, all, 5, 3, "PARTIAL", 7, 1},
      // Matched by tag.
      {{}, {"v1.2.0"}, all, 1, 0, "NON-COMPLIANT", 6, 0},
      {{}, {"v2.4.1"}, all, 1, 1, "COMPLIANT", 2, 0},
      {{"eu-ai-act"}, {"no-such-image"}, {"EU AI Act"}, 5, 3, "PARTIAL", 5, 1},
  };
  for (const Case& c : cases) {
    // An empty vector means no filtering on that axis.
    const Report report = demo({.Images = c.images, .Frameworks = c.frameworks});
    SCOPED_TRACE(::testing::PrintToString(c.frameworks) + ::testing::PrintToString(c.images));
    EXPECT_EQ(names_of(report.Frameworks), c.want_frameworks);
    EXPECT_EQ(report.Images.size(), c.want_images);
    EXPECT_EQ(report.TotalImages, static_cast<int64_t>(c.want_images));
    EXPECT_EQ(report.CompliantImages, c.want_compliant);
    EXPECT_EQ(report.OverallStatus(), c.want_status);
    EXPECT_EQ(report.Recommendations.size(), c.want_recommendations);
    EXPECT_EQ(report.Warnings.size(), c.want_warnings);
  }
}

TEST(DemoReport, CustomTitleKeepsTheDemoSuffix) {
  // The " (Demo Data)" suffix is appended to a custom title too.
  EXPECT_EQ(demo({.Title = "Q3 audit"}).Title, "Q3 audit (Demo Data)");
}

TEST(DemoReport, UnreachableLedgerSaysWhy) {
  tessaline::testing::ClosedPort port;
  // ClosedPort gives a URL with nothing listening, so Generate falls back to the demo report and
  // gives the reason. rfind at position 0 tests for a prefix.
  auto client = ledger::NewHTTPClient(port.url(), "", std::chrono::seconds(5));
  auto report = Generator(client.get()).Generate({});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->Demo);
  EXPECT_EQ(report->DemoReason.rfind("ledger unreachable: ", 0), 0u) << report->DemoReason;
  EXPECT_EQ(report->TotalImages, 5);
}

TEST(NIST800171, CatalogueHasEveryRequirementInOrder) {
  const std::vector<Requirement> controls = NIST800171Controls();
  ASSERT_EQ(controls.size(), 110u);
  // Each pair is (family, number of requirements), and the counts add up to 110. For example,
  // family 13 yields IDs 3.13.1 through 3.13.16.
  const std::vector<std::pair<int, int>> families = {{1, 22}, {2, 3},  {3, 9},   {4, 9}, {5, 11},
                                                     {6, 3},  {7, 6},  {8, 9},   {9, 2}, {10, 6},
                                                     {11, 3}, {12, 4}, {13, 16}, {14, 7}};
  std::vector<std::string> expected_ids;
  for (const auto& [family, count] : families) {
    for (int i = 1; i <= count; ++i)
      expected_ids.push_back("3." + std::to_string(family) + "." + std::to_string(i));
  }
  std::map<std::string, int> statuses;
  std::set<std::string> names;
  for (size_t i = 0; i < controls.size(); ++i) {
    const Requirement& control = controls[i];
    EXPECT_EQ(control.ID, expected_ids[i]);
    ++statuses[control.Status];
    EXPECT_EQ(control.Automated, control.Status == "pass") << control.ID;
    EXPECT_TRUE(control.Remediation.empty());
    names.insert(control.Name);
    if (control.Status == "n/a")
      EXPECT_EQ(control.Evidence.rfind("Organizational control — ", 0), 0u) << control.ID;
    if (control.Status == "manual")
      EXPECT_EQ(control.Evidence.rfind("Requires ", 0), 0u) << control.ID;
  }
  // 71 + 33 + 6 = 110, so every requirement has one of these three statuses.
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"pass", 71}, {"n/a", 33}, {"manual", 6}}));
  EXPECT_EQ(names.size(), 110u) << "every requirement has its own title";
  const std::set<std::string> manual = {"3.3.3", "3.5.3", "3.6.1", "3.7.5", "3.12.2", "3.14.3"};
  for (const Requirement& control : controls)
    EXPECT_EQ(control.Status == "manual", manual.contains(control.ID)) << control.ID;
  for (const char* id : {"3.1.4", "3.5.9", "3.6.3", "3.10.1", "3.10.6", "3.12.4", "3.13.12",
                         "3.13.14", "3.9.2", "3.8.8"}) {
    const auto it = std::find_if(controls.begin(), controls.end(),
                                 [&](const Requirement& r) { return r.ID == id; });
    ASSERT_NE(it, controls.end());
    EXPECT_EQ(it->Status, "n/a") << id;
  }

  const FrameworkReport framework = NIST800171FrameworkReport();
  EXPECT_EQ(framework.Name, "NIST 800-171");
  EXPECT_EQ(framework.Version, "r2");
  EXPECT_EQ(framework.TotalChecks, 110);
  // AutoChecks counts the 71 passes, and ManualChecks counts the 33 n/a plus the 6 manual. The
  // score's 104 is the 71 pass plus 33 n/a, leaving out the 6 manual ones, which gives about 94.5.
  EXPECT_EQ(framework.AutoChecks, 71);
  EXPECT_EQ(framework.ManualChecks, 39);
  EXPECT_DOUBLE_EQ(framework.Score, 104.0 / 110.0 * 100);
  EXPECT_FALSE(framework.Compliant);
}

TEST(NIST800171, ScoreOfAnEmptyListIsZero) {
  FrameworkReport empty;
  // An empty requirement list gives score 0 and no checks, not a division by zero.
  ScoreFromRequirements(empty);
  EXPECT_EQ(empty.Score, 0);
  EXPECT_EQ(empty.TotalChecks, 0);
}

TEST(LiveReport, CountsImagesFromTheLedger) {
  const std::string fips =
      R"({"enabled": true, "provider_path": "/fips.so", "cmvp_certificate": "111",
          "validated_algorithms": ["AES-256-GCM"], "provider_verified": true})";
  const std::string later_fips = R"({"enabled": true, "cmvp_certificate": "222"})";
  // Each entry is a repository, its compliance answer (empty means a 404) and its trust level.
  FleetLedger fleet({
      {"web:1", ComplianceJSON("sha256:web", {{"NIST-800-171", "pass"}, {"CMMC", "pass"}}),
       "production"},
      {"db:2",
       ComplianceJSON("sha256:db", {{"NIST-800-171", "pass"}, {"CMMC", "fail"}}, false, false, 2, 1,
                      fips),
       ""},
      // No compliance status on record (404): left out.
      {"gone:3", "", "production"},
      // A status without frameworks counts as compliant.
      {"bare:4", ComplianceJSON("sha256:bare", {}, true, true, 0, 0, later_fips), ""},
      // An answer that does not decode: left out.
      {"broken:5", "{not json", ""},
  });
  auto client = ledger::NewHTTPClient(fleet.url(), "", std::chrono::seconds(5));
  auto report = Generator(client.get()).Generate({.Title = "Fleet"});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(report->Demo);
  EXPECT_EQ(report->Title, "Fleet");
  // Of the 5 entries, gone:3 (404) and broken:5 (bad JSON) are left out, leaving 3. db:2 fails
  // CMMC, so 2 images are compliant.
  EXPECT_EQ(report->TotalImages, 3);
  EXPECT_EQ(report->CompliantImages, 2);
  EXPECT_EQ(report->NonCompliantImages, 1);
  // A live report carries no framework table, recommendations or warnings here.
  EXPECT_TRUE(report->Frameworks.empty());
  EXPECT_TRUE(report->Recommendations.empty());
  EXPECT_TRUE(report->Warnings.empty());
  ASSERT_EQ(report->Images.size(), 3u);

  const ImageReport& web = report->Images[0];
  EXPECT_EQ(web.Repository, "web:1");
  EXPECT_EQ(web.Digest, "sha256:web");
  EXPECT_EQ(web.Tag, "");
  EXPECT_EQ(web.TrustLevel, "production");
  EXPECT_TRUE(web.Attested);
  EXPECT_FALSE(web.FIPSEnabled);
  // Framework results are keyed by the ledger's own names, exactly as given.
  EXPECT_EQ(web.Frameworks, (std::map<std::string, bool>{{"CMMC", true}, {"NIST-800-171", true}}));

  const ImageReport& db = report->Images[1];
  EXPECT_EQ(db.Frameworks, (std::map<std::string, bool>{{"CMMC", false}, {"NIST-800-171", true}}));
  EXPECT_FALSE(db.Attested);
  EXPECT_FALSE(db.HasSBOM);
  EXPECT_TRUE(db.FIPSEnabled);
  EXPECT_EQ(db.TrustLevel, "");
  EXPECT_EQ(db.CVEs, (CVESummary{2, 1, 1, 2, 6}));

  EXPECT_TRUE(report->Images[2].Frameworks.empty());
  EXPECT_TRUE(report->Images[2].FIPSEnabled);
  // The first enabled FIPS section is the report's; later ones are ignored.
  ASSERT_TRUE(report->FIPS);
  EXPECT_EQ(report->FIPS->CMVPCertificate, "111");
  EXPECT_EQ(report->FIPS->ProviderPath, "/fips.so");
  EXPECT_EQ(report->FIPS->ValidatedAlgorithms, std::vector<std::string>{"AES-256-GCM"});
  // The summary adds up the three included images: db's 6 CVEs plus 6 from web and bare give 12.
  EXPECT_EQ(report->CVESummary, (CVESummary{2, 1, 3, 6, 12}));
  // The workload list is fetched exactly once per Generate.
  EXPECT_EQ(fleet.ledger().count("GET /v1/workloads"), 1u);
}

TEST(LiveReport, FrameworkFilter) {
  FleetLedger fleet({
      {"web:1", ComplianceJSON("sha256:web", {{"NIST-800-171", "pass"}, {"CMMC", "fail"}}), ""},
  });
  auto client = ledger::NewHTTPClient(fleet.url(), "", std::chrono::seconds(5));
  const Generator generator(client.get());

  // The live framework filter keeps only the framework entries whose names match exactly.
  auto only_nist = generator.Generate({.Frameworks = {"NIST-800-171"}});
  ASSERT_TRUE(only_nist);
  EXPECT_EQ(only_nist->CompliantImages, 1);
  EXPECT_EQ(only_nist->Images[0].Frameworks, (std::map<std::string, bool>{{"NIST-800-171", true}}));
  EXPECT_TRUE(only_nist->Warnings.empty());

  // Compared exactly: a mistyped name matches nothing, which leaves the image compliant but says
  // so.
  auto mistyped = generator.Generate({.Frameworks = {"nist-800-171"}});
  ASSERT_TRUE(mistyped);
  EXPECT_EQ(mistyped->CompliantImages, 1);
  EXPECT_TRUE(mistyped->Images[0].Frameworks.empty());
  ASSERT_EQ(mistyped->Warnings.size(), 1u);
  EXPECT_NE(mistyped->Warnings[0].find("\"nist-800-171\""), std::string::npos);
}

TEST(LiveReport, ImagesGivenAreAskedWithoutListingWorkloads) {
  FleetLedger fleet({{"web:1", ComplianceJSON("sha256:web", {}), ""}});
  auto client = ledger::NewHTTPClient(fleet.url(), "", std::chrono::seconds(5));
  // Images given in the options are asked for one by one. other:2 has no record, so only web:1 is
  // counted.
  auto report = Generator(client.get()).Generate({.Images = {"web:1", "other:2"}});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->TotalImages, 1);
  EXPECT_EQ(fleet.ledger().count("GET /v1/workloads"), 0u);
  EXPECT_EQ(fleet.ledger().count("GET /v1/compliance/other:2"), 1u);
}

TEST(LiveReport, FailingWorkloadListFailsGeneration) {
  FleetLedger fleet({});
  fleet.ledger().set_reply("GET /v1/workloads",
                           tessaline::testing::LedgerReply::Status(500, "down"));
  auto client = ledger::NewHTTPClient(fleet.url(), "", std::chrono::seconds(5));
  auto report = Generator(client.get()).Generate({});
  ASSERT_FALSE(report);
  // The ledger error is passed up with "list workloads: " in front, and no demo fallback happens.
  EXPECT_EQ(report.error().message(), "list workloads: HTTP 500: down");
}

TEST(LiveReport, UnhealthyLedgerGivesTheDemoReport) {
  FleetLedger fleet({});
  // A 503 from the health check gives the demo report with "ledger unhealthy" as its reason; this
  // is a different reason from the unreachable case.
  fleet.ledger().set_reply("GET /v1/health", tessaline::testing::LedgerReply::Status(503));
  auto client = ledger::NewHTTPClient(fleet.url(), "", std::chrono::seconds(5));
  auto report = Generator(client.get()).Generate({});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->Demo);
  EXPECT_EQ(report->DemoReason, "ledger unhealthy: HTTP 503");
}

}  // namespace
}  // namespace tessaline::report
