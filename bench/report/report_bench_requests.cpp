// The peer of bench/report: exactly the ledger requests `comply report` makes (the health check,
// the workload list, then a compliance status and an attestation per image) with the same client,
// and nothing built from the answers. Exits 1 unless every image had both answers.
//   report_bench_requests <ledger-url>
#include <cstdio>
#include <string>

#include "ledger/client.hpp"

int main(int argc, char** argv) {
  using namespace tessaline;
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_bench_requests <ledger-url>\n");
    return 2;
  }
  auto client = ledger::NewHTTPClient(argv[1], "", std::chrono::seconds(15));
  if (!client->Ping()) return 1;
  auto workloads = client->ListWorkloads();
  if (!workloads) return 1;
  size_t found = 0;
  for (const ledger::WorkloadStatus& workload : *workloads) {
    const std::string& image =
        workload.ImageName.empty() ? workload.ImageDigest : workload.ImageName;
    auto status = client->GetComplianceStatus(image);
    if (!status || !status->has_value()) continue;
    auto attestation = client->GetAttestation(image);
    if (attestation && attestation->has_value()) ++found;
  }
  return found == workloads->size() ? 0 : 1;
}
