/*
 * Answers attestation show, verify and list by making one ledger client call each and turning the
 * result into an Output of text, error text and exit status. A call that fails is wrapped with its
 * own prefix. A missing record goes through not_found, or through a fixed message for an empty
 * list. Anything else is rendered as IndentedJSON or as a text view built from Shown, Mark and the
 * date helpers.
 */
#include "ledgerquery/attestation_queries.hpp"

#include <fmt/format.h>

#include "ledgerquery/ledger_text.hpp"
#include "util/columns.hpp"

namespace tessaline::ledgerquery {
namespace {

// Used by both show and verify, so a missing record reads the same in each: the message goes to
// err, not out, with status 1.
Output not_found(std::string_view digest) {
  return Output{.err = fmt::format("No attestation found for {}\n", digest), .status = 1};
}

// Label/value rows are aligned. Expires, Signers and ALB Sections appear only when present, so a
// bare record prints just the five fixed rows.
std::string attestation_view(const ledger::Attestation& att) {
  util::ColumnWriter table;
  table.add_row({"Digest:", Shown(att.ImageDigest)});
  table.add_row({"Predicate Type:", Shown(att.PredicateType)});
  table.add_row({"Trust Level:", Shown(att.TrustLevel)});
  table.add_row({"Signatures:", std::to_string(att.SignatureCount)});
  table.add_row({"Created:", util::FormatRFC3339(att.CreatedAt)});
  if (att.ExpiresAt) table.add_row({"Expires:", util::FormatRFC3339(*att.ExpiresAt)});
  if (!att.Signers.empty()) {
    table.add_text("\nSigners:\n");
    for (const ledger::Signer& signer : att.Signers) {
      table.add_row({"  " + Shown(signer.Identity),
                     fmt::format("({} / {})", Shown(signer.Type), Shown(signer.Role))});
    }
  }
  if (!att.ALBSections.empty()) {
    table.add_text("\nALB Sections:\n");
    for (const ledger::ALBSection& section : att.ALBSections) {
      // Any status other than exactly "pass" gets ✗, including "PASS" or an empty status.
      table.add_row({fmt::format("  {} {}", Mark(section.Status == "pass"), Shown(section.Name)),
                     Shown(section.Summary)});
    }
  }
  return table.str();
}

}  // namespace

util::Result<Output> ShowAttestation(ledger::Client& client, std::string_view digest, bool json) {
  auto found = client.GetAttestation(digest);
  if (!found) return util::Fail(util::Wrap(found.error(), "failed to fetch attestation"));
  // The call succeeded but returned no value, so the digest is unknown rather than an error
  // result.
  if (!*found) return not_found(digest);
  const ledger::Attestation& att = **found;
  if (json) return Output{.out = IndentedJSON(att)};
  return Output{.out = attestation_view(att)};
}

util::Result<Output> VerifyAttestation(ledger::Client& client, std::string_view digest, bool json) {
  auto found = client.VerifyAttestation(digest);
  if (!found) return util::Fail(util::Wrap(found.error(), "verification failed"));
  if (!*found) return not_found(digest);
  const ledger::VerifyResult& result = **found;
  if (json) return Output{.out = IndentedJSON(result)};

  Output output;
  output.out = "Trust Chain:\n";
  bool first = true;
  for (const ledger::ChainLink& link : result.TrustChain) {
    // The first link is indented by two spaces and each later line starts with an arrow: links A
    // then B print as "  ✓ roleA (idA)" and " → ✓ roleB (idB)".
    output.out += fmt::format("{}{} {} ({})\n", first ? "  " : " → ", Mark(link.Verified),
                              Shown(link.Role), Shown(link.Identity));
    if (!link.Error.empty()) output.out += fmt::format("      error: {}\n", Shown(link.Error));
    first = false;
  }
  if (const auto& cves = result.CVESummary) {
    output.out += fmt::format("\nCVE Summary: C:{} H:{} M:{} L:{}\n", cves->Critical, cves->High,
                              cves->Medium, cves->Low);
  }
  // A failed verdict still keeps the chain and CVE lines in out, while the FAILED line goes to
  // err, so both streams carry text.
  if (!result.Valid) {
    output.err = "\nVerification FAILED";
    if (!result.Error.empty()) output.err += ": " + Shown(result.Error);
    output.err += "\n";
    output.status = 1;
  } else {
    output.out += "\nVerification PASSED\n";
  }
  return output;
}

util::Result<Output> ListAttestations(ledger::Client& client, std::string_view digest, bool json) {
  auto found = client.ListAttestations(digest);
  if (!found) return util::Fail(util::Wrap(found.error(), "failed to list attestations"));
  if (found->empty()) return Output{.out = "No attestations found.\n"};
  if (json) return Output{.out = IndentedJSON(*found)};
  util::ColumnWriter table;
  table.add_row({"DIGEST", "TYPE", "TRUST LEVEL", "CREATED", "EXPIRES"});
  for (const ledger::Attestation& att : *found) {
    // Digests over 19 bytes keep their first 19 and gain "…". A 71-byte "sha256:" digest shows
    // "sha256:" plus 12 hex characters, then the mark.
    table.add_row({ShownAbbreviated(att.ImageDigest, 19, 19, "…"), Shown(att.PredicateType),
                   Shown(att.TrustLevel), DateText(att.CreatedAt),
                   att.ExpiresAt ? DateText(*att.ExpiresAt) : "-"});
  }
  return Output{.out = table.str()};
}

}  // namespace tessaline::ledgerquery
