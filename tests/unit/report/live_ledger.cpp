/*
 * Builds fixture data for a loopback ledger: compliance-status bodies as JSON text, and a fleet
 * directory of workloads, compliance answers and attestations that a LoopbackLedger then serves.
 * The constructor writes every file before it creates the ledger over the directory. Members are
 * destroyed in reverse declaration order, so the ledger goes before the directory it serves.
 */
#include "live_ledger.hpp"

#include <nlohmann/json.hpp>

namespace tessaline::report::testing {

std::string ComplianceJSON(const std::string& digest,
                           const std::vector<std::pair<std::string, std::string>>& frameworks,
                           bool attested, bool sbom, int critical, int high,
                           const std::string& fips_json) {
  // ordered_json keeps keys in insertion order. Medium is fixed at 1 and low at 2, so total is
  // critical plus high plus 3; for example, critical 2 and high 1 give a total of 6.
  nlohmann::ordered_json body = {
      {"image_digest", digest},
      {"overall", "compliant"},
      {"frameworks", nlohmann::ordered_json::array()},
      {"cve_summary",
       {{"critical", critical},
        {"high", high},
        {"medium", 1},
        {"low", 2},
        {"total", critical + high + 3}}},
      {"has_sbom", sbom},
      {"has_attestation", attested},
      {"score", 90.5},
      {"labels", nlohmann::ordered_json::object()},
  };
  for (const auto& [name, status] : frameworks) {
    // Every framework gets the same counts (10 controls, 9 passing, 1 failing); only the name and
    // status differ.
    body["frameworks"].push_back({{"framework", name},
                                  {"status", status},
                                  {"controls", 10},
                                  {"passing", 9},
                                  {"failing", 1}});
  }
  // An empty fips_json leaves the key out. Any other value must be valid JSON, because parse
  // throws on bad input.
  if (!fips_json.empty()) body["fips"] = nlohmann::ordered_json::parse(fips_json);
  return body.dump();
}

FleetLedger::FleetLedger(const std::vector<FleetImage>& images) {
  nlohmann::ordered_json workloads = nlohmann::ordered_json::array();
  for (const FleetImage& image : images) {
    // Every workload is listed as attested, with an empty CVE summary and a score of 0, whatever
    // its compliance answer says.
    workloads.push_back({{"image_digest", "sha256:" + image.name},
                         {"image_name", image.name},
                         {"attested", true},
                         {"cve_summary", nlohmann::ordered_json::object()},
                         {"score", 0}});
    const std::string segment = tessaline::testing::LedgerPathSegment(image.name);
    // An image with no compliance text gets no compliance file, and one with no trust level gets
    // no attestation file, so the ledger has nothing on record for it.
    if (!image.compliance_json.empty())
      m_dir.write("v1/compliance/" + segment + ".json", image.compliance_json);
    if (!image.trust_level.empty()) {
      m_dir.write(
          "v1/attestations/" + segment + ".json",
          nlohmann::ordered_json{{"image_digest", image.name}, {"trust_level", image.trust_level}}
              .dump());
    }
  }
  // The workload list is written once all images have been added. The ledger is created last so
  // that every file exists before it serves them.
  m_dir.write("v1/workloads.json", workloads.dump());
  m_ledger = std::make_unique<tessaline::testing::LoopbackLedger>(m_dir.path().string());
}

}  // namespace tessaline::report::testing
