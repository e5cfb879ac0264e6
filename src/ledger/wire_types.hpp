// The records exchanged with the ledger service. Each type lists its JSON members in the order
// they are written (Fields); keys marked omitempty are left out when empty, false, zero or absent.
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

using wire::field;
using wire::omitempty;

struct Signer {
  static constexpr std::string_view k_name = "Signer";
  std::string Identity;
  std::string Type;
  std::string KeyID;
  std::string Role;
  static constexpr auto Fields() {
    return std::make_tuple(field("identity", &Signer::Identity), field("type", &Signer::Type),
                           omitempty("key_id", &Signer::KeyID), field("role", &Signer::Role));
  }
  bool operator==(const Signer&) const = default;
};

struct ALBSection {
  static constexpr std::string_view k_name = "ALBSection";
  std::string Name;
  std::string Status;
  std::string Summary;
  static constexpr auto Fields() {
    return std::make_tuple(field("name", &ALBSection::Name), field("status", &ALBSection::Status),
                           field("summary", &ALBSection::Summary));
  }
  bool operator==(const ALBSection&) const = default;
};

struct Attestation {
  static constexpr std::string_view k_name = "Attestation";
  std::string ImageDigest;
  std::string PredicateType;
  std::string TrustLevel;
  std::vector<Signer> Signers;
  util::ZonedTimestamp CreatedAt;
  std::optional<util::ZonedTimestamp> ExpiresAt;
  int64_t SignatureCount = 0;
  std::vector<ALBSection> ALBSections;
  std::map<std::string, std::string> Metadata;
  static constexpr auto Fields() {
    return std::make_tuple(field("image_digest", &Attestation::ImageDigest),
                           field("predicate_type", &Attestation::PredicateType),
                           field("trust_level", &Attestation::TrustLevel),
                           field("signers", &Attestation::Signers),
                           field("created_at", &Attestation::CreatedAt),
                           omitempty("expires_at", &Attestation::ExpiresAt),
                           field("signature_count", &Attestation::SignatureCount),
                           omitempty("alb_sections", &Attestation::ALBSections),
                           omitempty("metadata", &Attestation::Metadata));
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
  static constexpr auto Fields() {
    return std::make_tuple(field("critical", &CVESummary::Critical),
                           field("high", &CVESummary::High), field("medium", &CVESummary::Medium),
                           field("low", &CVESummary::Low), field("total", &CVESummary::Total));
  }
  bool operator==(const CVESummary&) const = default;
};

struct ChainLink {
  static constexpr std::string_view k_name = "ChainLink";
  std::string Role;
  std::string Identity;
  bool Verified = false;
  std::string Error;
  static constexpr auto Fields() {
    return std::make_tuple(field("role", &ChainLink::Role), field("identity", &ChainLink::Identity),
                           field("verified", &ChainLink::Verified),
                           omitempty("error", &ChainLink::Error));
  }
  bool operator==(const ChainLink&) const = default;
};

struct VerifyResult {
  static constexpr std::string_view k_name = "VerifyResult";
  bool Valid = false;
  std::vector<ChainLink> TrustChain;
  std::optional<ledger::CVESummary> CVESummary;
  std::string Error;
  static constexpr auto Fields() {
    return std::make_tuple(field("valid", &VerifyResult::Valid),
                           field("trust_chain", &VerifyResult::TrustChain),
                           omitempty("cve_summary", &VerifyResult::CVESummary),
                           omitempty("error", &VerifyResult::Error));
  }
  bool operator==(const VerifyResult&) const = default;
};

struct CVE {
  static constexpr std::string_view k_name = "CVE";
  std::string ID;
  std::string Severity;
  double Score = 0;
  std::string Package;
  std::string Version;
  std::string FixedIn;
  std::string Description;
  static constexpr auto Fields() {
    return std::make_tuple(field("id", &CVE::ID), field("severity", &CVE::Severity),
                           field("score", &CVE::Score), field("package", &CVE::Package),
                           field("version", &CVE::Version), omitempty("fixed_in", &CVE::FixedIn),
                           field("description", &CVE::Description));
  }
  bool operator==(const CVE&) const = default;
};

struct CVEReport {
  static constexpr std::string_view k_name = "CVEReport";
  std::string ImageDigest;
  util::ZonedTimestamp ScanDate;
  std::vector<CVE> CVEs;
  CVESummary Summary;
  static constexpr auto Fields() {
    return std::make_tuple(field("image_digest", &CVEReport::ImageDigest),
                           field("scan_date", &CVEReport::ScanDate),
                           field("cves", &CVEReport::CVEs), field("summary", &CVEReport::Summary));
  }
  bool operator==(const CVEReport&) const = default;
};

struct SBOM {
  static constexpr std::string_view k_name = "SBOM";
  std::string ImageDigest;
  std::string Format;
  util::ZonedTimestamp CreatedAt;
  int64_t PackageCount = 0;
  static constexpr auto Fields() {
    return std::make_tuple(field("image_digest", &SBOM::ImageDigest),
                           field("format", &SBOM::Format), field("created_at", &SBOM::CreatedAt),
                           field("package_count", &SBOM::PackageCount));
  }
  bool operator==(const SBOM&) const = default;
};

struct FrameworkStatus {
  static constexpr std::string_view k_name = "FrameworkStatus";
  std::string Framework;
  std::string Status;
  int64_t Controls = 0;
  int64_t Passing = 0;
  int64_t Failing = 0;
  static constexpr auto Fields() {
    return std::make_tuple(
        field("framework", &FrameworkStatus::Framework), field("status", &FrameworkStatus::Status),
        field("controls", &FrameworkStatus::Controls), field("passing", &FrameworkStatus::Passing),
        field("failing", &FrameworkStatus::Failing));
  }
  bool operator==(const FrameworkStatus&) const = default;
};

struct ComplianceLabels {
  static constexpr std::string_view k_name = "ComplianceLabels";
  std::string CUICategory;
  bool ITARControlled = false;
  std::string DataClassification;
  int64_t CMMCLevel = 0;
  static constexpr auto Fields() {
    return std::make_tuple(omitempty("cui_category", &ComplianceLabels::CUICategory),
                           omitempty("itar_controlled", &ComplianceLabels::ITARControlled),
                           omitempty("data_classification", &ComplianceLabels::DataClassification),
                           omitempty("cmmc_level", &ComplianceLabels::CMMCLevel));
  }
  bool operator==(const ComplianceLabels&) const = default;
};

struct FIPSStatus {
  static constexpr std::string_view k_name = "FIPSStatus";
  bool Enabled = false;
  std::string ProviderPath;
  std::string CMVPCertificate;
  std::string Standard;
  std::string CryptoPolicy;
  std::vector<std::string> ValidatedAlgorithms;
  bool ProviderVerified = false;
  static constexpr auto Fields() {
    return std::make_tuple(field("enabled", &FIPSStatus::Enabled),
                           omitempty("provider_path", &FIPSStatus::ProviderPath),
                           omitempty("cmvp_certificate", &FIPSStatus::CMVPCertificate),
                           omitempty("standard", &FIPSStatus::Standard),
                           omitempty("crypto_policy", &FIPSStatus::CryptoPolicy),
                           omitempty("validated_algorithms", &FIPSStatus::ValidatedAlgorithms),
                           field("provider_verified", &FIPSStatus::ProviderVerified));
  }
  bool operator==(const FIPSStatus&) const = default;
};

struct ComplianceStatus {
  static constexpr std::string_view k_name = "ComplianceStatus";
  std::string ImageDigest;
  std::string Overall;
  std::vector<FrameworkStatus> Frameworks;
  ledger::CVESummary CVESummary;
  bool HasSBOM = false;
  bool HasAttest = false;
  double Score = 0;
  ComplianceLabels Labels;
  std::optional<FIPSStatus> FIPS;
  static constexpr auto Fields() {
    return std::make_tuple(field("image_digest", &ComplianceStatus::ImageDigest),
                           field("overall", &ComplianceStatus::Overall),
                           field("frameworks", &ComplianceStatus::Frameworks),
                           field("cve_summary", &ComplianceStatus::CVESummary),
                           field("has_sbom", &ComplianceStatus::HasSBOM),
                           field("has_attestation", &ComplianceStatus::HasAttest),
                           field("score", &ComplianceStatus::Score),
                           field("labels", &ComplianceStatus::Labels),
                           omitempty("fips", &ComplianceStatus::FIPS));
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
  static constexpr auto Fields() {
    return std::make_tuple(field("type", &ArtifactRef::Type), field("digest", &ArtifactRef::Digest),
                           field("ref", &ArtifactRef::Ref));
  }
  bool operator==(const ArtifactRef&) const = default;
};

struct SignatureInfo {
  static constexpr std::string_view k_name = "SignatureInfo";
  std::string KeyID;
  std::string Algorithm;
  std::string Issuer;
  std::string Subject;
  util::ZonedTimestamp Timestamp;
  bool HasTSA = false;
  int64_t RekorIndex = 0;
  static constexpr auto Fields() {
    return std::make_tuple(
        field("keyid", &SignatureInfo::KeyID), field("algorithm", &SignatureInfo::Algorithm),
        omitempty("issuer", &SignatureInfo::Issuer), omitempty("subject", &SignatureInfo::Subject),
        field("timestamp", &SignatureInfo::Timestamp), field("has_tsa", &SignatureInfo::HasTSA),
        omitempty("rekor_idx", &SignatureInfo::RekorIndex));
  }
  bool operator==(const SignatureInfo&) const = default;
};

struct SourceInfo {
  static constexpr std::string_view k_name = "SourceInfo";
  std::string Registry;
  std::string Repository;
  std::string Tag;
  std::string Digest;
  util::ZonedTimestamp PulledAt;
  std::string RegistryType;
  static constexpr auto Fields() {
    return std::make_tuple(field("registry", &SourceInfo::Registry),
                           field("repository", &SourceInfo::Repository),
                           omitempty("tag", &SourceInfo::Tag), field("digest", &SourceInfo::Digest),
                           field("pulled_at", &SourceInfo::PulledAt),
                           field("registry_type", &SourceInfo::RegistryType));
  }
  bool operator==(const SourceInfo&) const = default;
};

struct ConversionInfo {
  static constexpr std::string_view k_name = "ConversionInfo";
  std::string Tool;
  std::string Version;
  std::string Mode;
  util::ZonedTimestamp ConvertedAt;
  static constexpr auto Fields() {
    return std::make_tuple(
        field("tool", &ConversionInfo::Tool), field("version", &ConversionInfo::Version),
        field("mode", &ConversionInfo::Mode), field("converted_at", &ConversionInfo::ConvertedAt));
  }
  bool operator==(const ConversionInfo&) const = default;
};

struct ManifestProvenance {
  static constexpr std::string_view k_name = "ManifestProvenance";
  std::string Digest;
  std::string ID;
  SourceInfo Source;
  ConversionInfo Conversion;
  std::vector<ArtifactRef> Artifacts;
  std::vector<SignatureInfo> Signatures;
  static constexpr auto Fields() {
    return std::make_tuple(field("digest", &ManifestProvenance::Digest),
                           field("id", &ManifestProvenance::ID),
                           field("source", &ManifestProvenance::Source),
                           field("conversion", &ManifestProvenance::Conversion),
                           field("artifacts", &ManifestProvenance::Artifacts),
                           field("signatures", &ManifestProvenance::Signatures));
  }
  bool operator==(const ManifestProvenance&) const = default;
};

struct ProvenanceTimestamps {
  static constexpr std::string_view k_name = "ProvenanceTimestamps";
  std::optional<util::ZonedTimestamp> CreatedAt;
  std::optional<util::ZonedTimestamp> ConvertedAt;
  std::optional<util::ZonedTimestamp> ExpiresAt;
  static constexpr auto Fields() {
    return std::make_tuple(omitempty("created_at", &ProvenanceTimestamps::CreatedAt),
                           omitempty("converted_at", &ProvenanceTimestamps::ConvertedAt),
                           omitempty("expires_at", &ProvenanceTimestamps::ExpiresAt));
  }
  bool operator==(const ProvenanceTimestamps&) const = default;
};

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
  static constexpr auto Fields() {
    return std::make_tuple(field("digest", &ProvenanceNode::Digest),
                           field("kind", &ProvenanceNode::Kind),
                           omitempty("parents", &ProvenanceNode::Parents),
                           omitempty("artifacts", &ProvenanceNode::Artifacts),
                           omitempty("signatures", &ProvenanceNode::Signatures),
                           omitempty("predicate_type", &ProvenanceNode::PredicateType),
                           omitempty("trust_level", &ProvenanceNode::TrustLevel),
                           field("timestamps", &ProvenanceNode::Timestamps),
                           omitempty("manifest", &ProvenanceNode::Manifest));
  }
  bool operator==(const ProvenanceNode&) const = default;
};

struct ProvenanceEdge {
  static constexpr std::string_view k_name = "ProvenanceEdge";
  std::string From;
  std::string To;
  std::string Relation;
  static constexpr auto Fields() {
    return std::make_tuple(field("from", &ProvenanceEdge::From), field("to", &ProvenanceEdge::To),
                           field("relation", &ProvenanceEdge::Relation));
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
  util::ZonedTimestamp GeneratedAt;
  static constexpr auto Fields() {
    return std::make_tuple(field("root_digest", &Provenance::RootDigest),
                           omitempty("workload_id", &Provenance::WorkloadID),
                           field("nodes", &Provenance::Nodes), field("edges", &Provenance::Edges),
                           field("generated_at", &Provenance::GeneratedAt));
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
  util::ZonedTimestamp Timestamp;
  std::string Result;
  std::vector<std::string> Checks;
  std::string Error;
  static constexpr auto Fields() {
    return std::make_tuple(
        field("id", &DeploymentEvent::ID), field("image_digest", &DeploymentEvent::ImageDigest),
        field("image_name", &DeploymentEvent::ImageName),
        field("node_id", &DeploymentEvent::NodeID), field("action", &DeploymentEvent::Action),
        field("actor", &DeploymentEvent::Actor), field("timestamp", &DeploymentEvent::Timestamp),
        field("result", &DeploymentEvent::Result), omitempty("checks", &DeploymentEvent::Checks),
        omitempty("error", &DeploymentEvent::Error));
  }
  bool operator==(const DeploymentEvent&) const = default;
};

struct WorkloadStatus {
  static constexpr std::string_view k_name = "WorkloadStatus";
  std::string ImageDigest;
  std::string ImageName;
  bool Attested = false;
  ledger::CVESummary CVESummary;
  double Score = 0;
  static constexpr auto Fields() {
    return std::make_tuple(field("image_digest", &WorkloadStatus::ImageDigest),
                           field("image_name", &WorkloadStatus::ImageName),
                           field("attested", &WorkloadStatus::Attested),
                           field("cve_summary", &WorkloadStatus::CVESummary),
                           field("score", &WorkloadStatus::Score));
  }
  bool operator==(const WorkloadStatus&) const = default;
};

// Which deployments ListDeployments asks for; not sent as JSON but as query keys.
struct DeploymentFilter {
  // The zero time: no lower bound.
  util::Timestamp Since;
  std::string Action;
  std::string NodeID;
  // 0 or less: no limit.
  int64_t Limit = 0;
};

}  // namespace tessaline::ledger
