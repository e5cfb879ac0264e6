/*
 * Builds the fixed demonstration report. DemoFrameworks assembles six framework reports, five from
 * inline tables through fixed_framework and NIST 800-171 from its own builder. DemoImages derives
 * five image reports whose per-framework pass flags are keyed by those frameworks' display names.
 * FillDemoReport filters both lists by the caller's keys and falls back to the full list, with a
 * warning, when a filter matches nothing. It then counts images and sums CVEs, and finishes with
 * DeriveRecommendations, which reads only the finished report.
 */
#include "report/demo_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "report/nist_800_171.hpp"
#include "util/quote.hpp"

namespace tessaline::report {

namespace {

// One requirement row of an inline table; remediation defaults to empty so rows without one can
// leave it out.
struct DemoRequirement {
  std::string_view id;
  std::string_view name;
  std::string_view status;
  std::string_view evidence;
  std::string_view remediation = {};
};

// The score and the three check counts are stored as given and are not derived from the rows. EU
// AI Act, for example, claims 22 checks while listing ten. A row counts as automated only when its
// status is "pass" or "fail"; "manual" rows are not automated.
FrameworkReport fixed_framework(std::string_view name, std::string_view version, bool compliant,
                                double score, int64_t automated, int64_t manual, int64_t total,
                                std::initializer_list<DemoRequirement> requirements) {
  FrameworkReport framework;
  framework.Name = name;
  framework.Version = version;
  framework.Compliant = compliant;
  framework.Score = score;
  framework.AutoChecks = automated;
  framework.ManualChecks = manual;
  framework.TotalChecks = total;
  for (const DemoRequirement& item : requirements) {
    // Every string_view is copied into an owned string, so the report does not depend on the
    // literals' storage.
    framework.Requirements.push_back(Requirement{
        .ID = std::string(item.id),
        .Name = std::string(item.name),
        .Status = std::string(item.status),
        .Automated = item.status == "pass" || item.status == "fail",
        .Evidence = std::string(item.evidence),
        .Remediation = std::string(item.remediation),
    });
  }
  return framework;
}

// Prefix of every demo repository, giving names such as "quorrelin/inference-server".
constexpr std::string_view k_namespace = "quorrelin";

// One demo image. cves is brace-initialised in CVESummary field order (critical, high, medium,
// low, total), so {0, 1, 3, 8, 12} means one high, three medium, eight low and twelve in all. An
// empty `failed` list passes every framework.
struct DemoImage {
  std::string_view name;
  std::string_view tag;
  bool attested;
  std::string_view trust;
  bool sbom;
  bool fips;
  CVESummary cves;
  // Names of the frameworks the image fails; "*" for all.
  std::initializer_list<std::string_view> failed;
};

}  // namespace

// The order here is kept by FillDemoReport when it filters. The first member is the lowercase key
// that --framework must match exactly. Image framework maps and the `failed` lists use the display
// name instead.
std::vector<DemoFramework> DemoFrameworks() {
  std::vector<DemoFramework> out;
  out.push_back(
      {"eu-ai-act",
       fixed_framework(
           "EU AI Act", "2024/1689", true, 94.5, 18, 4, 22,
           {
               {"Art. 9(1)", "Risk Management System", "pass",
                "A risk management process covers every deployed model image."},
               {"Art. 9(2)", "Risk Identification & Analysis", "pass",
                "Known risks are tracked per image through CVE scans and attestations."},
               {"Art. 10(1)", "Data Governance", "pass",
                "Training data provenance is recorded in each image's attestation."},
               {"Art. 10(2)", "Data Quality Criteria", "manual",
                "Data quality criteria are reviewed by the data governance board."},
               {"Art. 11(1)", "Technical Documentation", "pass",
                "An SBOM and a signed manifest document every image's content."},
               {"Art. 12(1)", "Record-Keeping", "pass",
                "Every deployment is logged in the ledger's audit trail."},
               {"Art. 13(1)", "Transparency", "pass",
                "Image provenance is available from source to deployment."},
               {"Art. 14(1)", "Human Oversight", "manual",
                "Human oversight procedures are defined outside the platform."},
               {"Art. 15(1)", "Accuracy & Robustness", "pass",
                "Root filesystems are verified against their manifests before each start."},
               {"Art. 15(3)", "Cybersecurity", "pass",
                "Containers run with Landlock, seccomp and dropped capabilities."},
           })});
  out.push_back({"nist-ai-rmf",
                 fixed_framework(
                     "NIST AI RMF", "1.0", true, 91.0, 15, 7, 22,
                     {
                         {"GOVERN-1.1", "Legal & Regulatory Requirements", "pass",
                          "Compliance labels record the legal requirements of each image."},
                         {"GOVERN-1.2", "Trustworthy AI Characteristics", "pass",
                          "Trust levels are assigned to every image by attestation."},
                         {"GOVERN-4.1", "Organizational Practices", "manual",
                          "Organizational AI practices are documented outside the platform."},
                         {"MAP-1.1", "Intended Purpose & Context", "pass",
                          "Each image's SBOM and attestation describe its purpose and content."},
                         {"MAP-2.1", "Task & Method Definition", "manual",
                          "Task definitions are reviewed by the model owners."},
                         {"MEASURE-1.1", "Measurement Approaches", "pass",
                          "CVE counts and compliance scores are measured for every image."},
                         {"MEASURE-2.1", "Test Sets & Metrics", "pass",
                          "Evaluation results are attached to the image attestations."},
                         {"MANAGE-1.1", "Risk Response Decisions", "pass",
                          "Pre-flight checks block or warn on images that exceed the risk policy."},
                         {"MANAGE-2.1", "Resource Allocation", "pass",
                          "Resource limits are enforced per container by systemd."},
                         {"MANAGE-4.1", "Post-Deployment Monitoring", "manual",
                          "Post-deployment monitoring plans are kept by the operations team."},
                     })});
  // ISO 42001 is the only framework here marked non-compliant and the only one with inline "fail"
  // rows. Both rows carry a remediation, so DeriveRecommendations emits each one as a "high"
  // recommendation.
  out.push_back(
      {"iso-42001",
       fixed_framework(
           "ISO 42001", "2023", false, 78.3, 12, 8, 20,
           {
               {"4.1", "Context of the Organization", "manual",
                "The organization's context is documented in its AI policy."},
               {"5.1", "Leadership & Commitment", "manual",
                "Leadership commitment is evidenced by signed management reviews."},
               {"6.1", "Actions to Address Risks", "pass",
                "Risks are addressed through pre-flight blocking and CVE remediation."},
               {"7.1", "Resources", "manual",
                "Resources for the AI management system are planned by management."},
               {"8.1", "Operational Planning & Control", "pass",
                "Deployments follow the signed manifest and the node's trust policy."},
               {"8.4", "AI System Impact Assessment", "pass",
                "Impact assessments are recorded in the image attestations."},
               {"9.1", "Monitoring & Measurement", "pass",
                "Compliance status is measured continuously in the ledger."},
               {"9.2", "Internal Audit", "fail", "Audit trail incomplete for 2 images",
                "Complete attestation for all deployed images"},
               {"10.1", "Continual Improvement", "fail", "3 open CVEs without remediation plan",
                "Create remediation plan for CVE-2024-3094, CVE-2024-21626, "
                "CVE-2024-0132"},
               {"A.6.2.4", "AI System Verification & Validation", "pass",
                "Every image is verified against its signed manifest before it runs."},
           })});
  // This framework is built outside the inline tables. Like every other framework in this list,
  // its Name still becomes a key in every demo image's map.
  out.push_back({"nist-800-171", NIST800171FrameworkReport()});
  out.push_back(
      {"cmmc-l2",
       fixed_framework("CMMC Level 2", "2.0", true, 93.8, 17, 5, 22,
                       {
                           {"AC.L2-3.1.1", "Authorized Access Control", "pass",
                            "Only attested images admitted by the trust policy are deployed."},
                           {"AU.L2-3.3.1", "System Auditing", "pass",
                            "Every lifecycle action is recorded in the ledger's audit trail."},
                           {"CM.L2-3.4.1", "System Baselining", "pass",
                            "Signed manifests define the baseline of every image."},
                           {"IA.L2-3.5.1", "Identification", "pass",
                            "Images are identified by content digest and signer identity."},
                           {"RA.L2-3.11.2", "Vulnerability Scan", "pass",
                            "Every image has a CVE scan on record in the ledger."},
                           {"SC.L2-3.13.1", "Boundary Protection", "pass",
                            "Containers are isolated in namespaces behind managed bridges."},
                           {"SI.L2-3.14.1", "Flaw Remediation", "pass",
                            "Images with critical CVEs are blocked at pre-flight."},
                           {"SI.L2-3.14.6", "Monitor Communications for Attacks", "manual",
                            "Network monitoring is provided by the organization's security tools."},
                       })});
  // All five checks are automated and pass, which matches the score of 100.
  out.push_back({"iron-bank",
                 fixed_framework(
                     "Iron Bank Registry", "1.0", true, 100.0, 5, 0, 5,
                     {
                         {"IB-1", "Source Image from Approved Registry", "pass",
                          "Every image was converted from an approved source registry."},
                         {"IB-2", "Signed by Approved Signer", "pass",
                          "Every manifest carries a signature from a signer in the trust policy."},
                         {"IB-3", "No Unapproved Base Layers", "pass",
                          "Base layers are traced to approved images in the provenance graph."},
                         {"IB-4", "Hardened Configuration", "pass",
                          "Images run with dropped capabilities, seccomp and Landlock."},
                         {"IB-5", "CVE-Free or Justified", "pass",
                          "Every open CVE is either fixed or carries a recorded justification."},
                     })});
  return out;
}

// Builds the five image reports; the framework list is fetched only for its display names.
std::vector<ImageReport> DemoImages() {
  // Each digest is 64 characters taken cyclically from this 12-character pattern, starting at
  // offset 2 × index. Image 0 starts "a1b2…" and image 1 starts "b2c3…". The offsets 0, 2, 4, 6
  // and 8 give five different digests.
  static constexpr std::string_view k_pattern = "a1b2c3d4e5f6";
  const DemoImage images[] = {
      {"inference-server", "v2.4.1", true, "production", true, true, {0, 0, 2, 5, 7}, {}},
      {"data-pipeline", "v1.8.0", true, "production", true, true, {0, 1, 3, 8, 12}, {"ISO 42001"}},
      {"model-registry", "v3.1.2", true, "staging", true, true, {0, 0, 1, 3, 4}, {}},
      {"monitoring-agent", "v1.2.0", false, "dev", false, false, {1, 2, 4, 6, 13}, {"*"}},
      {"api-gateway", "v4.0.3", true, "production", true, true, {0, 0, 0, 2, 2}, {}},
  };
  const std::vector<DemoFramework> frameworks = DemoFrameworks();
  std::vector<ImageReport> out;
  size_t index = 0;
  for (const DemoImage& image : images) {
    ImageReport item;
    item.Digest = "sha256:";
    for (size_t i = 0; i < 64; ++i) item.Digest += k_pattern[(2 * index + i) % k_pattern.size()];
    item.Repository = fmt::format("{}/{}", k_namespace, image.name);
    item.Tag = image.tag;
    item.Attested = image.attested;
    item.TrustLevel = image.trust;
    item.HasSBOM = image.sbom;
    item.FIPSEnabled = image.fips;
    item.CVEs = image.cves;
    // A "*" entry fails all six frameworks, while "ISO 42001" matches only that display name. So
    // monitoring-agent fails everything, data-pipeline fails only ISO 42001, and the other three
    // pass everything.
    for (const DemoFramework& framework : frameworks) {
      bool failed = false;
      for (std::string_view name : image.failed) {
        if (name == "*" || name == framework.report.Name) failed = true;
      }
      // The map always covers all six names, whatever framework filter the report later applies.
      item.Frameworks[framework.report.Name] = !failed;
    }
    out.push_back(std::move(item));
    ++index;
  }
  return out;
}

FIPSReport DemoFIPS() {
  return FIPSReport{
      .Enabled = true,
      .ProviderPath = "/usr/lib/ossl-modules/fips.so",
      .CMVPCertificate = "4985",
      .Standard = "FIPS 140-3",
      .CryptoPolicy = "FIPS",
      .ValidatedAlgorithms = {"AES-128-GCM", "AES-256-GCM", "SHA-256", "SHA-384", "SHA-512",
                              "ECDSA-P256", "ECDSA-P384", "RSA-2048", "RSA-4096", "HMAC-SHA-256"},
      .ProviderVerified = true,
  };
}

// Filters the demo data, counts it and then derives recommendations. The counters and CVE sums are
// added to whatever the report already holds.
void FillDemoReport(Report& report, const std::vector<std::string>& frameworks,
                    const std::vector<std::string>& images) {
  // The caller has already set the title, so the demo suffix is appended to it.
  report.Title += k_demo_suffix;
  report.Demo = true;

  // The transparent comparator lets string_view filter keys be looked up without building strings;
  // duplicate keys collapse.
  const std::set<std::string, std::less<>> wanted_frameworks(frameworks.begin(), frameworks.end());
  std::vector<DemoFramework> all = DemoFrameworks();
  for (const DemoFramework& framework : all) {
    if (wanted_frameworks.contains(framework.filter_key))
      report.Frameworks.push_back(framework.report);
  }
  // An empty list means either that no filter was given or that the filter matched nothing; only
  // the second case adds a warning. For example, `--framework hipaa` warns and shows all six
  // frameworks.
  if (report.Frameworks.empty()) {
    if (!frameworks.empty()) {
      report.Warnings.push_back(
          fmt::format("framework filter {} matched no framework; showing all frameworks",
                      util::QuoteList(frameworks)));
    }
    // `all` is not read again, so its reports are moved rather than copied.
    for (DemoFramework& framework : all) report.Frameworks.push_back(std::move(framework.report));
  }

  report.FIPS = DemoFIPS();

  // Images match exactly on Repository ("quorrelin/api-gateway") or on Tag ("v4.0.3"). A bare
  // "api-gateway" matches nothing, so the report warns and falls back to all five images.
  const std::set<std::string, std::less<>> wanted_images(images.begin(), images.end());
  std::vector<ImageReport> demo_images = DemoImages();
  for (ImageReport& image : demo_images) {
    // This is a copy because demo_images may still be moved in whole when nothing matched.
    if (wanted_images.contains(image.Repository) || wanted_images.contains(image.Tag))
      report.Images.push_back(image);
  }
  if (report.Images.empty()) {
    if (!images.empty()) {
      report.Warnings.push_back(fmt::format("image filter {} matched no image; showing all images",
                                            util::QuoteList(images)));
    }
    report.Images = std::move(demo_images);
  }

  // An image is compliant only when it is attested and every entry in its framework map passed.
  // The map spans all six frameworks, so data-pipeline counts as non-compliant even when only
  // eu-ai-act is shown. With all images shown the result is 3 compliant and 2 not, and the CVE
  // sums are critical 1, high 3, medium 10, low 24, total 38.
  for (const ImageReport& image : report.Images) {
    ++report.TotalImages;
    const bool all_passed = std::all_of(image.Frameworks.begin(), image.Frameworks.end(),
                                        [](const auto& entry) { return entry.second; });
    if (all_passed && image.Attested) {
      ++report.CompliantImages;
    } else {
      ++report.NonCompliantImages;
    }
    report.CVESummary.Critical += image.CVEs.Critical;
    report.CVESummary.High += image.CVEs.High;
    report.CVESummary.Medium += image.CVEs.Medium;
    report.CVESummary.Low += image.CVEs.Low;
    report.CVESummary.Total += image.CVEs.Total;
  }
  // This runs last so the recommendations see only the filtered images and frameworks.
  report.Recommendations = DeriveRecommendations(report);
}

// Per image in report order, up to four rows are emitted in this fixed sequence; framework rows
// follow. The framework labels are fixed text and are emitted whatever frameworks the report
// holds. With the full demo set, monitoring-agent yields four rows and data-pipeline one (for its
// high CVE). The other images yield none.
std::vector<Recommendation> DeriveRecommendations(const Report& report) {
  std::vector<Recommendation> out;
  for (const ImageReport& image : report.Images) {
    const std::string name = fmt::format("{}:{}", image.Repository, image.Tag);
    if (!image.Attested) {
      out.push_back({"critical", "All", "",
                     fmt::format("Complete attestation for {} — unattested images cannot be "
                                 "verified for compliance",
                                 name)});
    }
    if (!image.HasSBOM) {
      out.push_back({"high", "All", "",
                     fmt::format("Generate SBOM for {} — required by EU AI Act Art. 10 and NIST "
                                 "AI RMF MAP-1.1",
                                 name)});
    }
    // The third field stays empty for image rows; framework rows put the requirement ID there.
    if (image.CVEs.Critical > 0) {
      out.push_back(
          {"critical", "NIST 800-171", "",
           fmt::format("Remediate {} critical CVE(s) in {} — blocks deployment per policy",
                       image.CVEs.Critical, name)});
    }
    if (image.CVEs.High > 0) {
      out.push_back(
          {"high", "CMMC Level 2", "",
           fmt::format("Remediate {} high-severity CVE(s) in {}", image.CVEs.High, name)});
    }
  }
  // Only "fail" rows that carry a remediation produce a row; a failing row with an empty
  // remediation adds nothing.
  for (const FrameworkReport& framework : report.Frameworks) {
    for (const Requirement& requirement : framework.Requirements) {
      if (requirement.Status == "fail" && !requirement.Remediation.empty())
        out.push_back({"high", framework.Name, requirement.ID, requirement.Remediation});
    }
  }
  return out;
}

}  // namespace tessaline::report
