/*
 * Reports compliance for one image and for all deployed workloads from the ledger client, as
 * IndentedJSON or as aligned text. CheckCompliance makes one lookup and derives the exit status
 * from the overall verdict. compliance_view composes the summary header, the framework table, the
 * CVE counts, the SBOM and attestation marks and the FIPS details. ListWorkloadCompliance makes
 * one list call and prints one row per workload.
 */
#include "ledgerquery/compliance_queries.hpp"

#include <fmt/format.h>

#include "ledgerquery/ledger_text.hpp"
#include "util/columns.hpp"

namespace tessaline::ledgerquery {
namespace {

std::string compliance_view(const ledger::ComplianceStatus& status) {
  // The score keeps one decimal, so 87.46 prints as "87.5 / 100".
  std::string out = fmt::format("Image:   {}\nOverall: {}\nScore:   {:.1f} / 100\n\n",
                                Shown(status.ImageDigest), Shown(status.Overall), status.Score);
  if (!status.Frameworks.empty()) {
    util::ColumnWriter table;
    table.add_row({"FRAMEWORK", "STATUS", "PASSING", "FAILING", "TOTAL"});
    for (const ledger::FrameworkStatus& framework : status.Frameworks) {
      // The mark is ✓ only for a status of exactly "pass", and the raw status is shown in its own
      // column as well.
      table.add_row(
          {fmt::format("{} {}", Mark(framework.Status == "pass"), Shown(framework.Framework)),
           Shown(framework.Status), std::to_string(framework.Passing),
           std::to_string(framework.Failing), std::to_string(framework.Controls)});
    }
    out += table.str() + "\n";
  }
  const ledger::CVESummary& cves = status.CVESummary;
  out += fmt::format("CVEs:        C:{}  H:{}  M:{}  L:{}\n", cves.Critical, cves.High, cves.Medium,
                     cves.Low);
  out += fmt::format("SBOM:        {}\n", Mark(status.HasSBOM));
  out += fmt::format("Attestation: {}\n", Mark(status.HasAttest));
  // The FIPS block appears only when the record has one. With FIPS disabled only its ✗ line is
  // printed. When enabled, the provider, certificate and policy lines appear only when non-empty,
  // and Provider OK is always added.
  if (const auto& fips = status.FIPS) {
    out += fmt::format("FIPS-140-3:  {}\n", Mark(fips->Enabled));
    if (fips->Enabled) {
      if (!fips->ProviderPath.empty()) {
        out += fmt::format("  Provider:    {}\n", Shown(fips->ProviderPath));
      }
      if (!fips->CMVPCertificate.empty()) {
        out += fmt::format("  CMVP Cert:   #{}\n", Shown(fips->CMVPCertificate));
      }
      if (!fips->CryptoPolicy.empty()) {
        out += fmt::format("  Policy:      {}\n", Shown(fips->CryptoPolicy));
      }
      out += fmt::format("  Provider OK: {}\n", Mark(fips->ProviderVerified));
    }
  }
  return out;
}

}  // namespace

util::Result<Output> CheckCompliance(ledger::Client& client, std::string_view digest, bool json) {
  auto found = client.GetComplianceStatus(digest);
  if (!found) return util::Fail(util::Wrap(found.error(), "compliance check failed"));
  // An empty value means no data for this digest. It is reported on err with status 1 rather than
  // as an error result.
  if (!*found) {
    return Output{.err = fmt::format("No compliance data for {}\n", digest), .status = 1};
  }
  const ledger::ComplianceStatus& status = **found;
  if (json) return Output{.out = IndentedJSON(status)};
  // Any verdict other than exactly "compliant", such as "Compliant" or "partial", gives status 1
  // while still printing the full view.
  return Output{.out = compliance_view(status), .status = status.Overall == "compliant" ? 0 : 1};
}

util::Result<Output> ListWorkloadCompliance(ledger::Client& client, bool json) {
  auto workloads = client.ListWorkloads();
  if (!workloads) return util::Fail(util::Wrap(workloads.error(), "failed to list workloads"));
  if (workloads->empty()) return Output{.out = "No deployed workloads found.\n"};
  if (json) return Output{.out = IndentedJSON(*workloads)};
  util::ColumnWriter table;
  table.add_row({"IMAGE", "ATTESTED", "CVEs (C/H/M/L)", "SCORE"});
  for (const ledger::WorkloadStatus& workload : *workloads) {
    const std::string& image =
        workload.ImageName.empty() ? workload.ImageDigest : workload.ImageName;
    const ledger::CVESummary& cves = workload.CVESummary;
    // Images over 40 bytes keep 37 and gain "...". The score is rounded to a whole number, so
    // 87.46 shows as 87.
    table.add_row({ShownAbbreviated(image, 40, 37, "..."), std::string(Mark(workload.Attested)),
                   fmt::format("{}/{}/{}/{}", cves.Critical, cves.High, cves.Medium, cves.Low),
                   fmt::format("{:.0f}", workload.Score)});
  }
  return Output{.out = table.str()};
}

}  // namespace tessaline::ledgerquery
