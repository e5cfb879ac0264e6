/*
 * Builds a report for Generate. It first stamps the title, time and author, then chooses a source.
 * A null client or a failed Ping sends the report to FillDemoReport, with the error text as
 * DemoReason. Otherwise fill_live asks the ledger about each image and converts the wire structs
 * with the from_wire helpers.
 */
#include "report/generator.hpp"

#include <fmt/format.h>

#include <set>

#include "report/demo_data.hpp"
#include "util/quote.hpp"

namespace tessaline::report {

namespace {

// The positional initialiser relies on report::CVESummary declaring critical, high, medium, low
// and total in this order.
CVESummary from_wire(const ledger::CVESummary& cves) {
  return {cves.Critical, cves.High, cves.Medium, cves.Low, cves.Total};
}

FIPSReport from_wire(const ledger::FIPSStatus& fips) {
  return FIPSReport{
      .Enabled = fips.Enabled,
      .ProviderPath = fips.ProviderPath,
      .CMVPCertificate = fips.CMVPCertificate,
      .Standard = fips.Standard,
      .CryptoPolicy = fips.CryptoPolicy,
      .ValidatedAlgorithms = fips.ValidatedAlgorithms,
      .ProviderVerified = fips.ProviderVerified,
  };
}

}  // namespace

util::Result<Report> Generator::Generate(const GenerateOptions& options) const {
  Report report;
  report.Title = options.Title.empty() ? std::string(k_default_title) : options.Title;
  report.GeneratedAt = util::Timestamp::now();
  report.GeneratedBy = k_generated_by;

  std::optional<util::Error> unreachable;
  if (m_client == nullptr) {
    unreachable = util::Error("no ledger client");
  } else if (auto ping = m_client->Ping(); !ping) {
    unreachable = ping.error();
  }
  if (unreachable) {
    report.DemoReason = unreachable->message();
    FillDemoReport(report, options.Frameworks, options.Images);
    return report;
  }
  // When fill_live fails, TRY returns its error and the partly filled report is discarded.
  TRY(fill_live(report, options));
  return report;
}

util::Result<void> Generator::fill_live(Report& report, const GenerateOptions& options) const {
  std::vector<std::string> images = options.Images;
  // Without an image list, each workload is looked up by its image name, or by its digest when the
  // name is empty.
  if (images.empty()) {
    auto workloads = m_client->ListWorkloads();
    if (!workloads) return util::Fail(util::Wrap(workloads.error(), "list workloads"));
    images.reserve(workloads->size());
    for (ledger::WorkloadStatus& workload : *workloads) {
      images.push_back(workload.ImageName.empty() ? std::move(workload.ImageDigest)
                                                  : std::move(workload.ImageName));
    }
  }

  // Framework names from the ledger must equal a filter entry exactly. Frameworks outside the
  // filter are neither added to the image's map nor counted against its compliance.
  const std::set<std::string, std::less<>> filter(options.Frameworks.begin(),
                                                  options.Frameworks.end());
  bool filter_matched = false;
  report.Images.reserve(images.size());
  for (std::string& image : images) {
    auto status = m_client->GetComplianceStatus(image);
    // A failed call and an empty answer both skip the image without counting it or warning.
    if (!status || !status->has_value()) continue;
    ledger::ComplianceStatus& compliance = **status;

    ImageReport item;
    item.Digest = std::move(compliance.ImageDigest);
    item.Attested = compliance.HasAttest;
    item.HasSBOM = compliance.HasSBOM;
    item.CVEs = from_wire(compliance.CVESummary);
    if (compliance.FIPS && compliance.FIPS->Enabled) {
      item.FIPSEnabled = true;
      // The report's FIPS section comes from the first image that reports FIPS enabled; later
      // images only set their own flag.
      if (!report.FIPS) report.FIPS = from_wire(*compliance.FIPS);
    }
    // Starting true means an image whose frameworks were all filtered out, or that has none,
    // counts as compliant. Unlike the demo path, attestation does not enter this verdict.
    bool compliant = true;
    for (ledger::FrameworkStatus& framework : compliance.Frameworks) {
      if (!filter.empty()) {
        if (!filter.contains(framework.Framework)) continue;
        filter_matched = true;
      }
      const bool passed = framework.Status == "pass";
      compliant = compliant && passed;
      item.Frameworks[std::move(framework.Framework)] = passed;
    }
    // If this lookup fails or finds nothing, TrustLevel stays empty and the image is still
    // reported.
    if (auto attestation = m_client->GetAttestation(image); attestation && attestation->has_value())
      item.TrustLevel = std::move((*attestation)->TrustLevel);
    // Repository is the string the ledger was queried with. It is moved only here because the
    // calls above still needed it.
    item.Repository = std::move(image);

    ++report.TotalImages;
    ++(compliant ? report.CompliantImages : report.NonCompliantImages);
    report.CVESummary.Critical += item.CVEs.Critical;
    report.CVESummary.High += item.CVEs.High;
    report.CVESummary.Medium += item.CVEs.Medium;
    report.CVESummary.Low += item.CVEs.Low;
    report.CVESummary.Total += item.CVEs.Total;
    report.Images.push_back(std::move(item));
  }
  // This also fires when no image produced a status at all.
  if (!filter.empty() && !filter_matched) {
    report.Warnings.push_back(
        fmt::format("framework filter {} matched no framework of any image; every image is "
                    "counted compliant for it",
                    util::QuoteList(options.Frameworks)));
  }
  return {};
}

}  // namespace tessaline::report
