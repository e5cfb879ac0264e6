// A loopback ledger holding a small fleet for live reports: workloads, their compliance status
// and attestations, written into a fresh fixture directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::report::testing {

struct FleetImage {
  std::string name;
  // Written as the compliance answer when set; the image then has a status on record.
  std::string compliance_json;
  // The attestation's trust level; none on record when empty.
  std::string trust_level;
};

// The body of a compliance status with these framework statuses ({"NIST-800-171", "pass"}).
std::string ComplianceJSON(const std::string& digest,
                           const std::vector<std::pair<std::string, std::string>>& frameworks,
                           bool attested = true, bool sbom = true, int critical = 0, int high = 0,
                           const std::string& fips_json = "");

class FleetLedger {
 public:
  explicit FleetLedger(const std::vector<FleetImage>& images);
  tessaline::testing::LoopbackLedger& ledger() { return *m_ledger; }
  std::string url() const { return m_ledger->url(); }

 private:
  tessaline::testing::TempDir m_dir;
  std::unique_ptr<tessaline::testing::LoopbackLedger> m_ledger;
};

}  // namespace tessaline::report::testing
