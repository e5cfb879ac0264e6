/*
 * Builds the report as an nlohmann::ordered_json tree and writes it out as text. ReportJSON
 * assembles the top-level object from small per-part helpers. ordered_json keeps keys in insertion
 * order, so the order of the assignments below is the order in the output. Render serializes the
 * tree through util::ToIndentedJSON and adds a final newline.
 */
#include "report/json_renderer.hpp"

#include "util/json_output.hpp"

namespace tessaline::report {

namespace {

using Json = nlohmann::ordered_json;

Json cves_json(const CVESummary& cves) {
  return Json{{"critical", cves.Critical},
              {"high", cves.High},
              {"medium", cves.Medium},
              {"low", cves.Low},
              {"total", cves.Total}};
}

// Every key is written, including remediation when it is empty.
Json requirement_json(const Requirement& requirement) {
  return Json{{"id", requirement.ID},
              {"name", requirement.Name},
              {"status", requirement.Status},
              {"automated", requirement.Automated},
              {"evidence", requirement.Evidence},
              {"remediation", requirement.Remediation}};
}

Json framework_json(const FrameworkReport& framework) {
  Json requirements = Json::array();
  for (const Requirement& requirement : framework.Requirements)
    requirements.push_back(requirement_json(requirement));
  return Json{{"name", framework.Name},
              {"version", framework.Version},
              {"compliant", framework.Compliant},
              {"score", framework.Score},
              {"auto_checks", framework.AutoChecks},
              {"manual_checks", framework.ManualChecks},
              {"total_checks", framework.TotalChecks},
              {"requirements", std::move(requirements)}};
}

Json image_json(const ImageReport& image) {
  // std::map keeps the framework names in order.
  Json frameworks = Json::object();
  for (const auto& [name, passed] : image.Frameworks) frameworks[name] = passed;
  return Json{{"digest", image.Digest},
              {"repository", image.Repository},
              {"tag", image.Tag},
              {"attested", image.Attested},
              {"trust_level", image.TrustLevel},
              {"has_sbom", image.HasSBOM},
              {"fips_enabled", image.FIPSEnabled},
              {"cves", cves_json(image.CVEs)},
              {"frameworks", std::move(frameworks)}};
}

// The keys of the ledger's FIPS posture, empty texts and lists left out as there.
Json fips_json(const FIPSReport& fips) {
  // enabled and provider_verified are always present. The four texts and the algorithm list appear
  // between them only when they are non-empty.
  Json out = Json::object();
  out["enabled"] = fips.Enabled;
  if (!fips.ProviderPath.empty()) out["provider_path"] = fips.ProviderPath;
  if (!fips.CMVPCertificate.empty()) out["cmvp_certificate"] = fips.CMVPCertificate;
  if (!fips.Standard.empty()) out["standard"] = fips.Standard;
  if (!fips.CryptoPolicy.empty()) out["crypto_policy"] = fips.CryptoPolicy;
  if (!fips.ValidatedAlgorithms.empty()) out["validated_algorithms"] = fips.ValidatedAlgorithms;
  out["provider_verified"] = fips.ProviderVerified;
  return out;
}

}  // namespace

Json ReportJSON(const Report& report) {
  // Both arrays start as Json::array(), so a report with no frameworks or images still writes []
  // for them.
  Json frameworks = Json::array();
  for (const FrameworkReport& framework : report.Frameworks)
    frameworks.push_back(framework_json(framework));
  Json images = Json::array();
  for (const ImageReport& image : report.Images) images.push_back(image_json(image));

  Json out = Json::object();
  out["title"] = report.Title;
  out["generated_at"] = util::FormatRFC3339Nano(report.GeneratedAt);
  out["generated_by"] = report.GeneratedBy;
  out["total_images"] = report.TotalImages;
  out["compliant_images"] = report.CompliantImages;
  out["non_compliant_images"] = report.NonCompliantImages;
  out["frameworks"] = std::move(frameworks);
  out["images"] = std::move(images);
  out["cve_summary"] = cves_json(report.CVESummary);
  // fips appears only when the posture is set, and recommendations only when there is at least
  // one. Otherwise these keys are absent, not null.
  if (report.FIPS) out["fips"] = fips_json(*report.FIPS);
  if (!report.Recommendations.empty()) {
    Json recommendations = Json::array();
    for (const Recommendation& recommendation : report.Recommendations) {
      recommendations.push_back(Json{{"priority", recommendation.Priority},
                                     {"framework", recommendation.Framework},
                                     {"requirement", recommendation.Requirement},
                                     {"action", recommendation.Action}});
    }
    out["recommendations"] = std::move(recommendations);
  }
  // Whether the results are invented: a tool must be able to tell demonstration data from the
  // ledger's.
  out["demo"] = report.Demo;
  // demo_reason is written only when demo is true.
  if (report.Demo) out["demo_reason"] = report.DemoReason;
  return out;
}

util::Result<void> JSONRenderer::Render(std::string& out, const Report& report) const {
  // Appends to out instead of replacing it, and passes the HTML-escaping flag to ToIndentedJSON.
  // Always returns success.
  out += util::ToIndentedJSON(ReportJSON(report), /*escape_html=*/true);
  out += '\n';
  return {};
}

}  // namespace tessaline::report
