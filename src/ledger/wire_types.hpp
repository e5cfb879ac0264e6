// The records exchanged with the ledger service. Each type lists its JSON members in the order
// they are written (Fields); keys marked OmitEmpty are left out when empty, false, zero or absent.
// On reading, members a type does not hold are ignored and missing or null members leave the
// zero value. Times keep the UTC offset the ledger wrote them with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/wire_field.hpp"
#include "util/time.hpp"

namespace tessaline::ledger {

using wire::Always;
using wire::OmitEmpty;

// Written as identity, type, key_id, role, with key_id left out when KeyID is empty:
// {"identity":"a","type":"b","role":"c"}. Reading does not depend on key order, since each key is
// looked up by name.
struct Signer {
  // Starts the member path in errors from DecodeObject and DecodeList. When a Signer is nested,
  // the path starts at its parent instead, as in "Attestation.signers[1].identity".
  static constexpr std::string_view k_name = "Signer";
  std::string Identity;
  std::string Type;
  std::string KeyID;
  std::string Role;
  // A constexpr tuple of descriptors that the reader and writer walk with std::apply. A struct
  // member not listed here is neither read nor written.
  static constexpr auto fields() {
    return std::make_tuple(Always("identity", &Signer::Identity), Always("type", &Signer::Type),
                           OmitEmpty("key_id", &Signer::KeyID), Always("role", &Signer::Role));
  }
  // Member-wise equality, so a record read back from its own JSON compares equal when every member
  // survives the round trip.
  bool operator==(const Signer&) const = default;
};

// All three members are always written, with empty text written as "".
struct ALBSection {
  static constexpr std::string_view k_name = "ALBSection";
  std::string Name;
  std::string Status;
  std::string Summary;
  static constexpr auto fields() {
    return std::make_tuple(Always("name", &ALBSection::Name), Always("status", &ALBSection::Status),
                           Always("summary", &ALBSection::Summary));
  }
  bool operator==(const ALBSection&) const = default;
};

// Signers is always written, an empty list as []. ExpiresAt, ALBSections and Metadata are left out
// when absent or empty. A null or missing signers reads as an empty list, and a null element
// inside it reads as a zero Signer.
struct Attestation {
  static constexpr std::string_view k_name = "Attestation";
  std::string ImageDigest;
  std::string PredicateType;
  std::string TrustLevel;
  std::vector<Signer> Signers;
  util::ZonedTimestamp CreatedAt;
  // A JSON null or a missing key reads as absent, and an absent value is not written at all.
  std::optional<util::ZonedTimestamp> ExpiresAt;
  // Always written, so a count of 0 appears as "signature_count":0. It is read through the int64_t
  // reader, which refuses non-integers.
  int64_t SignatureCount = 0;
  std::vector<ALBSection> ALBSections;
  // Read from a JSON object whose values must all be texts. It is written back with its keys in
  // sorted order, as std::map holds them, not in the order they were received.
  std::map<std::string, std::string> Metadata;
  static constexpr auto fields() {
    return std::make_tuple(Always("image_digest", &Attestation::ImageDigest),
                           Always("predicate_type", &Attestation::PredicateType),
                           Always("trust_level", &Attestation::TrustLevel),
                           Always("signers", &Attestation::Signers),
                           Always("created_at", &Attestation::CreatedAt),
                           OmitEmpty("expires_at", &Attestation::ExpiresAt),
                           Always("signature_count", &Attestation::SignatureCount),
                           OmitEmpty("alb_sections", &Attestation::ALBSections),
                           OmitEmpty("metadata", &Attestation::Metadata));
  }
  bool operator==(const Attestation&) const = default;
};

// Counts of CVEs by severity and in all.
struct CVESummary {
  static constexpr std::string_view k_name = "CVESummary";
  int64_t Critical = 0;
  int64_t High = 0;
  int64_t Medium = 0;
  int64_t Low = 0;
  int64_t Total = 0;
  // Every count is always written, so an all-zero summary still appears as five zeros.
  static constexpr auto fields() {
    return std::make_tuple(Always("critical", &CVESummary::Critical),
                           Always("high", &CVESummary::High), Always("medium", &CVESummary::Medium),
                           Always("low", &CVESummary::Low), Always("total", &CVESummary::Total));
  }
  bool operator==(const CVESummary&) const = default;
};

struct ChainLink {
  static constexpr std::string_view k_name = "ChainLink";
  std::string Role;
  std::string Identity;
  bool Verified = false;
  std::string Error;
  // verified is always written, so false appears explicitly; only error is left out when empty.
  static constexpr auto fields() {
    return std::make_tuple(
        Always("role", &ChainLink::Role), Always("identity", &ChainLink::Identity),
        Always("verified", &ChainLink::Verified), OmitEmpty("error", &ChainLink::Error));
  }
  bool operator==(const ChainLink&) const = default;
};

struct VerifyResult {
  static constexpr std::string_view k_name = "VerifyResult";
  bool Valid = false;
  std::vector<ChainLink> TrustChain;
  // Qualified with ledger:: because the member of the same name hides the type inside the struct.
  // Omission looks only at presence: a present summary of all zeros is still written.
  std::optional<ledger::CVESummary> CVESummary;
  std::string Error;
  static constexpr auto fields() {
    return std::make_tuple(Always("valid", &VerifyResult::Valid),
                           Always("trust_chain", &VerifyResult::TrustChain),
                           OmitEmpty("cve_summary", &VerifyResult::CVESummary),
                           OmitEmpty("error", &VerifyResult::Error));
  }
  bool operator==(const VerifyResult&) const = default;
};

struct CVE {
  static constexpr std::string_view k_name = "CVE";
  std::string ID;
  std::string Severity;
  // Accepts any JSON number, integers included; a value too large for a double is refused.
  double Score = 0;
  std::string Package;
  std::string Version;
  std::string FixedIn;
  std::string Description;
  static constexpr auto fields() {
    // fixed_in is the only member left out when empty.
    return std::make_tuple(Always("id", &CVE::ID), Always("severity", &CVE::Severity),
                           Always("score", &CVE::Score), Always("package", &CVE::Package),
                           Always("version", &CVE::Version), OmitEmpty("fixed_in", &CVE::FixedIn),
                           Always("description", &CVE::Description));
  }
  bool operator==(const CVE&) const = default;
};

struct CVEReport {
  static constexpr std::string_view k_name = "CVEReport";
  std::string ImageDigest;
  util::ZonedTimestamp ScanDate;
  std::vector<CVE> CVEs;
  // A plain member, not optional: a missing summary reads as all zeros and is always written.
  CVESummary Summary;
  static constexpr auto fields() {
    return std::make_tuple(
        Always("image_digest", &CVEReport::ImageDigest), Always("scan_date", &CVEReport::ScanDate),
        Always("cves", &CVEReport::CVEs), Always("summary", &CVEReport::Summary));
  }
  bool operator==(const CVEReport&) const = default;
};

struct SBOM {
  static constexpr std::string_view k_name = "SBOM";
  std::string ImageDigest;
  std::string Format;
  // Always written, so a zero time goes out as 0001-01-01T00:00:00Z rather than being left out.
  util::ZonedTimestamp CreatedAt;
  int64_t PackageCount = 0;
  static constexpr auto fields() {
    return std::make_tuple(Always("image_digest", &SBOM::ImageDigest),
                           Always("format", &SBOM::Format), Always("created_at", &SBOM::CreatedAt),
                           Always("package_count", &SBOM::PackageCount));
  }
  bool operator==(const SBOM&) const = default;
};

// Counts are kept as given; nothing here ties Passing and Failing to Controls.
struct FrameworkStatus {
  static constexpr std::string_view k_name = "FrameworkStatus";
  std::string Framework;
  std::string Status;
  int64_t Controls = 0;
  int64_t Passing = 0;
  int64_t Failing = 0;
  static constexpr auto fields() {
    return std::make_tuple(
        Always("framework", &FrameworkStatus::Framework),
        Always("status", &FrameworkStatus::Status), Always("controls", &FrameworkStatus::Controls),
        Always("passing", &FrameworkStatus::Passing), Always("failing", &FrameworkStatus::Failing));
  }
  bool operator==(const FrameworkStatus&) const = default;
};

// Every member is OmitEmpty, so a zero record writes as {}: a false ITARControlled and a CMMCLevel
// of 0 are not written.
struct ComplianceLabels {
  static constexpr std::string_view k_name = "ComplianceLabels";
  std::string CUICategory;
  bool ITARControlled = false;
  std::string DataClassification;
  int64_t CMMCLevel = 0;
  static constexpr auto fields() {
    return std::make_tuple(OmitEmpty("cui_category", &ComplianceLabels::CUICategory),
                           OmitEmpty("itar_controlled", &ComplianceLabels::ITARControlled),
                           OmitEmpty("data_classification", &ComplianceLabels::DataClassification),
                           OmitEmpty("cmmc_level", &ComplianceLabels::CMMCLevel));
  }
  bool operator==(const ComplianceLabels&) const = default;
};

// Enabled and ProviderVerified are always written, even when false. The descriptive texts and
// ValidatedAlgorithms are left out when empty.
struct FIPSStatus {
  static constexpr std::string_view k_name = "FIPSStatus";
  bool Enabled = false;
  std::string ProviderPath;
  std::string CMVPCertificate;
  std::string Standard;
  std::string CryptoPolicy;
  std::vector<std::string> ValidatedAlgorithms;
  bool ProviderVerified = false;
  static constexpr auto fields() {
    return std::make_tuple(Always("enabled", &FIPSStatus::Enabled),
                           OmitEmpty("provider_path", &FIPSStatus::ProviderPath),
                           OmitEmpty("cmvp_certificate", &FIPSStatus::CMVPCertificate),
                           OmitEmpty("standard", &FIPSStatus::Standard),
                           OmitEmpty("crypto_policy", &FIPSStatus::CryptoPolicy),
                           OmitEmpty("validated_algorithms", &FIPSStatus::ValidatedAlgorithms),
                           Always("provider_verified", &FIPSStatus::ProviderVerified));
  }
  bool operator==(const FIPSStatus&) const = default;
};

struct ComplianceStatus {
  static constexpr std::string_view k_name = "ComplianceStatus";
  std::string ImageDigest;
  std::string Overall;
  std::vector<FrameworkStatus> Frameworks;
  // Qualified for the same reason as in VerifyResult. Unlike there, it is a plain member, so it is
  // always written.
  ledger::CVESummary CVESummary;
  bool HasSBOM = false;
  // Written under the key "has_attestation", which does not follow the member's name.
  bool HasAttest = false;
  double Score = 0;
  // Always written even though all its members are OmitEmpty, so an image without labels gives
  // "labels":{}.
  ComplianceLabels Labels;
  // Left out when absent; a present FIPSStatus is written whole.
  std::optional<FIPSStatus> FIPS;
  static constexpr auto fields() {
    return std::make_tuple(Always("image_digest", &ComplianceStatus::ImageDigest),
                           Always("overall", &ComplianceStatus::Overall),
                           Always("frameworks", &ComplianceStatus::Frameworks),
                           Always("cve_summary", &ComplianceStatus::CVESummary),
                           Always("has_sbom", &ComplianceStatus::HasSBOM),
                           Always("has_attestation", &ComplianceStatus::HasAttest),
                           Always("score", &ComplianceStatus::Score),
                           Always("labels", &ComplianceStatus::Labels),
                           OmitEmpty("fips", &ComplianceStatus::FIPS));
  }
  bool operator==(const ComplianceStatus&) const = default;
};

// The kind of a provenance node, as the ledger names it.
using ProvenanceNodeKind = std::string;

struct ArtifactRef {
  static constexpr std::string_view k_name = "ArtifactRef";
  std::string Type;
  std::string Digest;
  std::string Ref;
  static constexpr auto fields() {
    return std::make_tuple(Always("type", &ArtifactRef::Type),
                           Always("digest", &ArtifactRef::Digest),
                           Always("ref", &ArtifactRef::Ref));
  }
  bool operator==(const ArtifactRef&) const = default;
};

// The key id is written as "keyid", while Signer uses "key_id".
struct SignatureInfo {
  static constexpr std::string_view k_name = "SignatureInfo";
  std::string KeyID;
  std::string Algorithm;
  std::string Issuer;
  std::string Subject;
  util::ZonedTimestamp Timestamp;
  bool HasTSA = false;
  // Written as "rekor_idx" and left out when 0, so an index of 0 does not appear in the output.
  int64_t RekorIndex = 0;
  static constexpr auto fields() {
    return std::make_tuple(
        Always("keyid", &SignatureInfo::KeyID), Always("algorithm", &SignatureInfo::Algorithm),
        OmitEmpty("issuer", &SignatureInfo::Issuer), OmitEmpty("subject", &SignatureInfo::Subject),
        Always("timestamp", &SignatureInfo::Timestamp), Always("has_tsa", &SignatureInfo::HasTSA),
        OmitEmpty("rekor_idx", &SignatureInfo::RekorIndex));
  }
  bool operator==(const SignatureInfo&) const = default;
};

// Only Tag is left out when empty; PulledAt is always written, zero time included.
struct SourceInfo {
  static constexpr std::string_view k_name = "SourceInfo";
  std::string Registry;
  std::string Repository;
  std::string Tag;
  std::string Digest;
  util::ZonedTimestamp PulledAt;
  std::string RegistryType;
  static constexpr auto fields() {
    return std::make_tuple(
        Always("registry", &SourceInfo::Registry), Always("repository", &SourceInfo::Repository),
        OmitEmpty("tag", &SourceInfo::Tag), Always("digest", &SourceInfo::Digest),
        Always("pulled_at", &SourceInfo::PulledAt),
        Always("registry_type", &SourceInfo::RegistryType));
  }
  bool operator==(const SourceInfo&) const = default;
};

struct ConversionInfo {
  static constexpr std::string_view k_name = "ConversionInfo";
  std::string Tool;
  std::string Version;
  std::string Mode;
  util::ZonedTimestamp ConvertedAt;
  static constexpr auto fields() {
    return std::make_tuple(Always("tool", &ConversionInfo::Tool),
                           Always("version", &ConversionInfo::Version),
                           Always("mode", &ConversionInfo::Mode),
                           Always("converted_at", &ConversionInfo::ConvertedAt));
  }
  bool operator==(const ConversionInfo&) const = default;
};

// Source and Conversion are plain members, so they are always written as objects even when zero,
// and a null source or conversion reads as a zero record.
struct ManifestProvenance {
  static constexpr std::string_view k_name = "ManifestProvenance";
  std::string Digest;
  std::string ID;
  SourceInfo Source;
  ConversionInfo Conversion;
  std::vector<ArtifactRef> Artifacts;
  std::vector<SignatureInfo> Signatures;
  static constexpr auto fields() {
    return std::make_tuple(Always("digest", &ManifestProvenance::Digest),
                           Always("id", &ManifestProvenance::ID),
                           Always("source", &ManifestProvenance::Source),
                           Always("conversion", &ManifestProvenance::Conversion),
                           Always("artifacts", &ManifestProvenance::Artifacts),
                           Always("signatures", &ManifestProvenance::Signatures));
  }
  bool operator==(const ManifestProvenance&) const = default;
};

// All three times are optional and OmitEmpty. With none set, the record writes as {}, and a JSON
// null reads as absent rather than as the zero time.
struct ProvenanceTimestamps {
  static constexpr std::string_view k_name = "ProvenanceTimestamps";
  std::optional<util::ZonedTimestamp> CreatedAt;
  std::optional<util::ZonedTimestamp> ConvertedAt;
  std::optional<util::ZonedTimestamp> ExpiresAt;
  static constexpr auto fields() {
    return std::make_tuple(OmitEmpty("created_at", &ProvenanceTimestamps::CreatedAt),
                           OmitEmpty("converted_at", &ProvenanceTimestamps::ConvertedAt),
                           OmitEmpty("expires_at", &ProvenanceTimestamps::ExpiresAt));
  }
  bool operator==(const ProvenanceTimestamps&) const = default;
};

// Kind is read as any text because ProvenanceNodeKind is std::string; no set of kinds is checked.
// Timestamps is always written, Manifest only when present.
struct ProvenanceNode {
  static constexpr std::string_view k_name = "ProvenanceNode";
  std::string Digest;
  ProvenanceNodeKind Kind;
  std::vector<std::string> Parents;
  std::vector<ArtifactRef> Artifacts;
  std::vector<SignatureInfo> Signatures;
  std::string PredicateType;
  std::string TrustLevel;
  ProvenanceTimestamps Timestamps;
  std::optional<ManifestProvenance> Manifest;
  static constexpr auto fields() {
    return std::make_tuple(Always("digest", &ProvenanceNode::Digest),
                           Always("kind", &ProvenanceNode::Kind),
                           OmitEmpty("parents", &ProvenanceNode::Parents),
                           OmitEmpty("artifacts", &ProvenanceNode::Artifacts),
                           OmitEmpty("signatures", &ProvenanceNode::Signatures),
                           OmitEmpty("predicate_type", &ProvenanceNode::PredicateType),
                           OmitEmpty("trust_level", &ProvenanceNode::TrustLevel),
                           Always("timestamps", &ProvenanceNode::Timestamps),
                           OmitEmpty("manifest", &ProvenanceNode::Manifest));
  }
  bool operator==(const ProvenanceNode&) const = default;
};

// From and To are plain texts; nothing here checks that they name nodes of the same graph.
struct ProvenanceEdge {
  static constexpr std::string_view k_name = "ProvenanceEdge";
  std::string From;
  std::string To;
  std::string Relation;
  static constexpr auto fields() {
    return std::make_tuple(Always("from", &ProvenanceEdge::From), Always("to", &ProvenanceEdge::To),
                           Always("relation", &ProvenanceEdge::Relation));
  }
  bool operator==(const ProvenanceEdge&) const = default;
};

// The provenance graph of an image.
struct Provenance {
  static constexpr std::string_view k_name = "Provenance";
  std::string RootDigest;
  std::string WorkloadID;
  std::vector<ProvenanceNode> Nodes;
  std::vector<ProvenanceEdge> Edges;
  // Read with the zoned parser, so the offset the ledger wrote is kept and written back.
  util::ZonedTimestamp GeneratedAt;
  // workload_id is the only member left out when empty; nodes and edges are written as [] when
  // empty.
  static constexpr auto fields() {
    return std::make_tuple(Always("root_digest", &Provenance::RootDigest),
                           OmitEmpty("workload_id", &Provenance::WorkloadID),
                           Always("nodes", &Provenance::Nodes), Always("edges", &Provenance::Edges),
                           Always("generated_at", &Provenance::GeneratedAt));
  }
  bool operator==(const Provenance&) const = default;
};

// One entry of the deployment trail. As this node sends it: ID, ImageName and Result empty,
// ImageDigest the manifest ID, NodeID the host name, Actor "cli", Timestamp zero (the ledger
// stamps it).
struct DeploymentEvent {
  static constexpr std::string_view k_name = "DeploymentEvent";
  std::string ID;
  std::string ImageDigest;
  std::string ImageName;
  std::string NodeID;
  std::string Action;
  std::string Actor;
  // Always written, so an event sent with a zero Timestamp carries the zero time text rather than
  // no key.
  util::ZonedTimestamp Timestamp;
  std::string Result;
  // Left out when empty, as Error is; every other member is written even when empty.
  std::vector<std::string> Checks;
  std::string Error;
  static constexpr auto fields() {
    return std::make_tuple(
        Always("id", &DeploymentEvent::ID), Always("image_digest", &DeploymentEvent::ImageDigest),
        Always("image_name", &DeploymentEvent::ImageName),
        Always("node_id", &DeploymentEvent::NodeID), Always("action", &DeploymentEvent::Action),
        Always("actor", &DeploymentEvent::Actor), Always("timestamp", &DeploymentEvent::Timestamp),
        Always("result", &DeploymentEvent::Result), OmitEmpty("checks", &DeploymentEvent::Checks),
        OmitEmpty("error", &DeploymentEvent::Error));
  }
  bool operator==(const DeploymentEvent&) const = default;
};

// Every member is always written, including a zero CVESummary and a zero Score.
struct WorkloadStatus {
  static constexpr std::string_view k_name = "WorkloadStatus";
  std::string ImageDigest;
  std::string ImageName;
  bool Attested = false;
  // Qualified because the member named CVESummary hides the type inside the struct.
  ledger::CVESummary CVESummary;
  double Score = 0;
  static constexpr auto fields() {
    return std::make_tuple(Always("image_digest", &WorkloadStatus::ImageDigest),
                           Always("image_name", &WorkloadStatus::ImageName),
                           Always("attested", &WorkloadStatus::Attested),
                           Always("cve_summary", &WorkloadStatus::CVESummary),
                           Always("score", &WorkloadStatus::Score));
  }
  bool operator==(const WorkloadStatus&) const = default;
};

// Which deployments ListDeployments asks for; not sent as JSON but as query keys.
struct DeploymentFilter {
  // The zero time: no lower bound.
  util::Timestamp Since;
  // An empty value leaves the key out of the query; DeploymentsPath escapes a non-empty one.
  std::string Action;
  // Sent as the "node" query key.
  std::string NodeID;
  // 0 or less: no limit.
  int64_t Limit = 0;
};

}  // namespace tessaline::ledger
