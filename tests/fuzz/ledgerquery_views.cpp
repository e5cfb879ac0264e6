// The query commands show ledger answers, which are outside input, to people. Whatever decodes,
// every text view of it must be valid UTF-8 without a control character other than the line
// breaks of the view itself, so that nothing from the ledger can move the cursor, change the
// terminal or break a table's alignment. The first byte picks the answer, the rest is the body.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/client.hpp"
#include "ledger/wire_json.hpp"
#include "ledgerquery/attestation_queries.hpp"
#include "ledgerquery/audit_queries.hpp"
#include "ledgerquery/compliance_queries.hpp"
#include "ledgerquery/provenance_views.hpp"
#include "util/utf8.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::ledger;

// Answers every lookup with what was decoded from the input.
class DecodedLedger final : public Client {
 public:
  // The harness fills at most one of these before a view runs; the rest stay empty or nullopt, so
  // lookups of any other kind answer with nothing found.
  std::optional<Attestation> attestation;
  std::vector<Attestation> attestations;
  std::optional<VerifyResult> verification;
  std::optional<ComplianceStatus> compliance;
  std::optional<Provenance> provenance;
  std::vector<DeploymentEvent> events;
  std::vector<WorkloadStatus> workloads;

  // Ping and RecordDeployment succeed without doing anything, and GetCVEStatus and GetSBOM always
  // answer none, because no case decodes those types.
  util::Result<void> Ping() override { return {}; }
  util::Result<std::optional<Attestation>> GetAttestation(std::string_view) override {
    return attestation;
  }
  util::Result<std::vector<Attestation>> ListAttestations(std::string_view) override {
    return attestations;
  }
  util::Result<std::optional<VerifyResult>> VerifyAttestation(std::string_view) override {
    return verification;
  }
  util::Result<std::optional<CVEReport>> GetCVEStatus(std::string_view) override {
    return std::nullopt;
  }
  util::Result<std::optional<SBOM>> GetSBOM(std::string_view) override { return std::nullopt; }
  util::Result<std::optional<ComplianceStatus>> GetComplianceStatus(std::string_view) override {
    return compliance;
  }
  util::Result<std::optional<Provenance>> GetProvenance(std::string_view) override {
    return provenance;
  }
  util::Result<void> RecordDeployment(const DeploymentEvent&) override { return {}; }
  // Both ListDeployments and SearchDeploymentsByCVE ignore their argument and return the same
  // decoded events, so every decoded event reaches the audit views whatever the filter or CVE
  // name.
  util::Result<std::vector<DeploymentEvent>> ListDeployments(const DeploymentFilter&) override {
    return events;
  }
  util::Result<std::vector<DeploymentEvent>> SearchDeploymentsByCVE(std::string_view) override {
    return events;
  }
  util::Result<std::vector<WorkloadStatus>> ListWorkloads() override { return workloads; }
};

// The fake ledger never returns an error, so any failed Output can only come from the view itself
// and aborts the run.
void check(const util::Result<ledgerquery::Output>& shown) {
  if (!shown) std::abort();
  for (const std::string* text : {&shown->out, &shown->err}) {
    if (!util::IsValidUTF8(*text)) std::abort();
    for (size_t i = 0; i < text->size();) {
      // The text has already been found valid, so i moves forward by the byte length DecodeRune
      // reports for each character.
      const util::DecodedRune rune = util::DecodeRune(*text, i);
      const char32_t c = rune.rune;
      // C0 controls other than line feed are refused, tab and carriage return included, as is DEL
      // with the C1 range 0x80 to 0x9F: ESC (0x1B) and U+0085 abort, while U+00A0 passes.
      if ((c < 0x20 && c != '\n') || (c >= 0x7f && c < 0xa0)) std::abort();
      i += rune.size;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is nothing to select the answer type, and size - 1 would wrap.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  DecodedLedger ledger;
  // A first byte of 0x0A gives 10 % 6 = 4, Provenance, which is checked in both its text and graph
  // views; remainder 5 lands in the default branch.
  switch (data[0] % 6) {
    case 0: {
      auto decoded = DecodeObject<Attestation>(text);
      if (!decoded) return 0;
      ledger.attestation = *decoded;
      check(ledgerquery::ShowAttestation(ledger, "x", false));
      break;
    }
    case 1: {
      auto decoded = DecodeList<Attestation>(text);
      if (!decoded) return 0;
      ledger.attestations = *decoded;
      check(ledgerquery::ListAttestations(ledger, "x", false));
      break;
    }
    case 2: {
      auto decoded = DecodeObject<VerifyResult>(text);
      if (!decoded) return 0;
      ledger.verification = *decoded;
      check(ledgerquery::VerifyAttestation(ledger, "x", false));
      break;
    }
    case 3: {
      auto decoded = DecodeObject<ComplianceStatus>(text);
      if (!decoded) return 0;
      ledger.compliance = *decoded;
      check(ledgerquery::CheckCompliance(ledger, "x", false));
      break;
    }
    case 4: {
      auto decoded = DecodeObject<Provenance>(text);
      if (!decoded) return 0;
      ledger.provenance = *decoded;
      check(ledgerquery::ShowProvenance(ledger, "x", ledgerquery::ProvenanceView::Text));
      check(ledgerquery::ShowProvenance(ledger, "x", ledgerquery::ProvenanceView::Graph));
      break;
    }
    default: {
      // The same body is tried as an event list and as a workload list, each on its own, so one
      // input can reach both the audit views and the workload view.
      auto events = DecodeList<DeploymentEvent>(text);
      if (events) {
        ledger.events = *events;
        check(ledgerquery::SearchAuditEvents(ledger, "CVE-1", false));
        // The filter is empty and the time is the current moment; the fake ledger ignores the
        // filter anyway.
        check(ledgerquery::ListAuditEvents(ledger, {}, util::Timestamp::now()));
      }
      auto workloads = DecodeList<WorkloadStatus>(text);
      if (workloads) {
        ledger.workloads = *workloads;
        check(ledgerquery::ListWorkloadCompliance(ledger, false));
      }
      break;
    }
  }
  return 0;
}
