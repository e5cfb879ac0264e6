/*
 * Builds one schema per manifest record type, binding each JSON key to a struct member with a
 * k_always or k_omit flag, in the order listed. FileEntry's fields come from the
 * TESSALINE_FILE_ENTRY_MEMBERS list, which is expanded twice. The first expansion makes plain
 * member fields for FileEntry. The second makes NestedField entries that reach the same members
 * through FileArrayEntry::Entry, placed after that type's own four rows. The top-level
 * TessalineManifest schema passes "created" and "files" through CreatedCodec and FilesCodec, and
 * records "blobs" as a DroppedField.
 */
#include "shared/record_schemas.hpp"

#include <map>
#include <string>
#include <utility>

namespace tessaline::shared::codec {

// Defines RecordTraits<Type>::schema() out of line, holding the schema in a function-local static.
// It is built on the first call, with thread-safe initialization under C++11, and every later call
// returns a reference to that same object for the life of the program. #Type turns the type token
// into the schema's name, so TESSALINE_SCHEMA(BaseImageRef, ...) gives a schema named
// "BaseImageRef" with its three fields. __VA_ARGS__ is wrapped in braces, so the field order is
// the order written at each use. The macro is undefined at the end of the namespace so it does not
// leak into other code.
#define TESSALINE_SCHEMA(Type, ...)                    \
  const Schema<Type>& RecordTraits<Type>::schema() {   \
    static const Schema<Type> s{#Type, {__VA_ARGS__}}; \
    return s;                                          \
  }

// ---- Signatures ----

TESSALINE_SCHEMA(TSATimestamp,  //
                 MemberField<&TSATimestamp::Authority>("authority", k_always),
                 MemberField<&TSATimestamp::URL>("url", k_omit),
                 MemberField<&TSATimestamp::Token>("token", k_always),
                 MemberField<&TSATimestamp::Time>("time", k_always))

TESSALINE_SCHEMA(RekorInclusionProof,  //
                 MemberField<&RekorInclusionProof::LogIndex>("log_index", k_always),
                 MemberField<&RekorInclusionProof::RootHash>("root_hash", k_always),
                 MemberField<&RekorInclusionProof::TreeSize>("tree_size", k_always),
                 MemberField<&RekorInclusionProof::Hashes>("hashes", k_always))

TESSALINE_SCHEMA(RekorBundle,  //
                 MemberField<&RekorBundle::Body>("body", k_always),
                 MemberField<&RekorBundle::SET>("set", k_always),
                 MemberField<&RekorBundle::IntegratedTime>("integrated_time", k_always),
                 MemberField<&RekorBundle::LogID>("log_id", k_always),
                 MemberField<&RekorBundle::LogIndex>("log_index", k_always),
                 MemberField<&RekorBundle::Inclusion>("inclusion", k_omit))

TESSALINE_SCHEMA(ManifestSignature,  //
                 MemberField<&ManifestSignature::KeyID>("keyid", k_always),
                 MemberField<&ManifestSignature::Algorithm>("algorithm", k_always),
                 MemberField<&ManifestSignature::Sig>("sig", k_always),
                 MemberField<&ManifestSignature::Certificate>("cert", k_omit),
                 MemberField<&ManifestSignature::Timestamp>("timestamp", k_always),
                 MemberField<&ManifestSignature::TSATimestamp>("tsa_timestamp", k_omit),
                 MemberField<&ManifestSignature::Issuer>("issuer", k_omit),
                 MemberField<&ManifestSignature::Subject>("subject", k_omit),
                 MemberField<&ManifestSignature::RekorLogIndex>("rekor_log_index", k_omit),
                 MemberField<&ManifestSignature::RekorBundle>("rekor_bundle", k_omit))

// ---- Provenance ----

TESSALINE_SCHEMA(SourceProvenance,  //
                 MemberField<&SourceProvenance::Registry>("registry", k_always),
                 MemberField<&SourceProvenance::Repository>("repository", k_always),
                 MemberField<&SourceProvenance::Tag>("tag", k_omit),
                 MemberField<&SourceProvenance::Digest>("digest", k_always),
                 MemberField<&SourceProvenance::PulledAt>("pulled_at", k_always),
                 MemberField<&SourceProvenance::RegistryType>("registry_type", k_omit))

TESSALINE_SCHEMA(ConversionProvenance,  //
                 MemberField<&ConversionProvenance::Tool>("tool", k_always),
                 MemberField<&ConversionProvenance::Version>("version", k_always),
                 MemberField<&ConversionProvenance::Mode>("mode", k_always),
                 MemberField<&ConversionProvenance::ConvertedAt>("converted_at", k_always),
                 MemberField<&ConversionProvenance::Host>("host", k_omit),
                 MemberField<&ConversionProvenance::GitCommit>("git_commit", k_omit))

TESSALINE_SCHEMA(BaseImageRef,  //
                 MemberField<&BaseImageRef::Registry>("registry", k_always),
                 MemberField<&BaseImageRef::Repository>("repository", k_always),
                 MemberField<&BaseImageRef::Digest>("digest", k_always))

TESSALINE_SCHEMA(ArtifactReference,  //
                 MemberField<&ArtifactReference::Ref>("ref", k_always),
                 MemberField<&ArtifactReference::Digest>("digest", k_omit),
                 MemberField<&ArtifactReference::Metadata>("metadata", k_omit))

TESSALINE_SCHEMA(ProvenanceInfo,  //
                 MemberField<&ProvenanceInfo::Source>("source", k_omit),
                 MemberField<&ProvenanceInfo::Conversion>("conversion", k_omit),
                 MemberField<&ProvenanceInfo::BaseImages>("base_images", k_omit),
                 MemberField<&ProvenanceInfo::SBOM>("sbom", k_omit),
                 MemberField<&ProvenanceInfo::DEX>("dex", k_omit),
                 MemberField<&ProvenanceInfo::CVEReport>("cve_report", k_omit))

// ---- Security ----

TESSALINE_SCHEMA(SecurityInfo,  //
                 MemberField<&SecurityInfo::LandlockPolicyRef>("landlock_policy_ref", k_omit),
                 MemberField<&SecurityInfo::LandlockTemplate>("landlock_template", k_omit),
                 MemberField<&SecurityInfo::SeccompProfile>("seccomp_profile", k_omit),
                 MemberField<&SecurityInfo::CapabilitiesRequired>("capabilities_required", k_omit),
                 MemberField<&SecurityInfo::CapabilitiesDropped>("capabilities_dropped", k_omit),
                 MemberField<&SecurityInfo::SignatureRequirement>("signature_requirement", k_omit),
                 MemberField<&SecurityInfo::TrustedSigners>("trusted_signers", k_omit),
                 MemberField<&SecurityInfo::InaccessiblePaths>("inaccessible_paths", k_omit),
                 MemberField<&SecurityInfo::FIPSMode>("fips_mode", k_omit),
                 MemberField<&SecurityInfo::FIPSProviderPath>("fips_provider_path", k_omit),
                 MemberField<&SecurityInfo::FIPSConfigPath>("fips_config_path", k_omit),
                 MemberField<&SecurityInfo::FIPSModuleConfig>("fips_module_config", k_omit),
                 MemberField<&SecurityInfo::CryptoPolicy>("crypto_policy", k_omit),
                 MemberField<&SecurityInfo::CMVPCertificate>("cmvp_certificate", k_omit),
                 MemberField<&SecurityInfo::ValidatedAlgorithms>("validated_algorithms", k_omit))

// ---- Deployment hints ----

TESSALINE_SCHEMA(PortSpec,  //
                 MemberField<&PortSpec::Name>("name", k_omit),
                 MemberField<&PortSpec::Container>("container", k_always),
                 MemberField<&PortSpec::Host>("host", k_omit),
                 MemberField<&PortSpec::Protocol>("protocol", k_always))

TESSALINE_SCHEMA(ResourceList,  //
                 MemberField<&ResourceList::CPU>("cpu", k_omit),
                 MemberField<&ResourceList::Memory>("memory", k_omit))

TESSALINE_SCHEMA(Resources,  //
                 MemberField<&Resources::Requests>("requests", k_always),
                 MemberField<&Resources::Limits>("limits", k_always))

TESSALINE_SCHEMA(KubernetesHints,  //
                 MemberField<&KubernetesHints::ServicePorts>("service_ports", k_omit),
                 MemberField<&KubernetesHints::Resources>("resources", k_always))

TESSALINE_SCHEMA(NspawnHints,  //
                 MemberField<&NspawnHints::PrivateNetwork>("private_network", k_always),
                 MemberField<&NspawnHints::ReadOnly>("read_only", k_always),
                 MemberField<&NspawnHints::NoNewPrivileges>("no_new_privileges", k_always),
                 MemberField<&NspawnHints::Capabilities>("capability", k_omit),
                 MemberField<&NspawnHints::DropCapability>("drop_capability", k_omit))

TESSALINE_SCHEMA(ResourceHints,  //
                 MemberField<&ResourceHints::MemoryMin>("memory_min", k_omit),
                 MemberField<&ResourceHints::MemoryMax>("memory_max", k_omit),
                 MemberField<&ResourceHints::CPUQuota>("cpu_quota", k_omit),
                 MemberField<&ResourceHints::TasksMax>("tasks_max", k_omit))

TESSALINE_SCHEMA(WritablePath,  //
                 MemberField<&WritablePath::Path>("path", k_always),
                 MemberField<&WritablePath::Type>("type", k_always),
                 MemberField<&WritablePath::Size>("size", k_omit))

TESSALINE_SCHEMA(StorageHints,  //
                 MemberField<&StorageHints::WritablePaths>("writable_paths", k_omit))

TESSALINE_SCHEMA(NetworkHints,  //
                 MemberField<&NetworkHints::Ports>("ports", k_omit),
                 MemberField<&NetworkHints::DNS>("dns", k_omit),
                 MemberField<&NetworkHints::Hostname>("hostname", k_omit))

TESSALINE_SCHEMA(HealthCheck,  //
                 MemberField<&HealthCheck::Type>("type", k_always),
                 MemberField<&HealthCheck::Port>("port", k_omit),
                 MemberField<&HealthCheck::Path>("path", k_omit),
                 MemberField<&HealthCheck::Command>("command", k_omit),
                 MemberField<&HealthCheck::Interval>("interval", k_always),
                 MemberField<&HealthCheck::Timeout>("timeout", k_always),
                 MemberField<&HealthCheck::Retries>("retries", k_always))

TESSALINE_SCHEMA(TessalineHints,  //
                 MemberField<&TessalineHints::NspawnOptions>("nspawn_options", k_always),
                 MemberField<&TessalineHints::Resources>("resource_hints", k_always),
                 MemberField<&TessalineHints::Storage>("storage_hints", k_always),
                 MemberField<&TessalineHints::Network>("network_hints", k_always),
                 MemberField<&TessalineHints::HealthCheck>("health_check", k_omit),
                 MemberField<&TessalineHints::RestartPolicy>("restart_policy", k_omit),
                 MemberField<&TessalineHints::RestartSec>("restart_sec", k_omit))

TESSALINE_SCHEMA(DeploymentSpecs,  //
                 MemberField<&DeploymentSpecs::Kubernetes>("kubernetes", k_omit),
                 MemberField<&DeploymentSpecs::Tessaline>("tessaline", k_omit))

// ---- Storage packing ----

TESSALINE_SCHEMA(SFPSection,  //
                 MemberField<&SFPSection::Hash>("hash", k_always),
                 MemberField<&SFPSection::Size>("size", k_always),
                 MemberField<&SFPSection::CDNURL>("cdn_url", k_always),
                 MemberField<&SFPSection::Encrypted>("encrypted", k_omit),
                 MemberField<&SFPSection::EncryptedKey>("encrypted_key", k_omit),
                 MemberField<&SFPSection::ContainedFiles>("contained_files", k_omit))

TESSALINE_SCHEMA(SFPConfig,  //
                 MemberField<&SFPConfig::SizeThreshold>("size_threshold", k_always),
                 MemberField<&SFPConfig::Compression>("compression", k_always),
                 MemberField<&SFPConfig::CompressionLevel>("compression_level", k_omit),
                 MemberField<&SFPConfig::EnableDedup>("enable_dedup", k_always),
                 MemberField<&SFPConfig::FragmentPacking>("fragment_packing", k_always))

TESSALINE_SCHEMA(
    SFPStatistics,  //
    MemberField<&SFPStatistics::TotalFiles>("total_files", k_always),
    MemberField<&SFPStatistics::FilesPackedSFP>("files_packed_sfp", k_always),
    MemberField<&SFPStatistics::FilesAsBlobs>("files_as_blobs", k_always),
    MemberField<&SFPStatistics::EffectiveFileCount>("effective_file_count", k_always),
    MemberField<&SFPStatistics::BytesPackedSFP>("bytes_packed_sfp", k_omit),
    MemberField<&SFPStatistics::SFPBlobSize>("sfp_blob_size", k_always),
    MemberField<&SFPStatistics::FileReductionPercent>("file_reduction_percent", k_always),
    MemberField<&SFPStatistics::EstimatedSyscallReduction>("estimated_syscall_reduction", k_omit),
    MemberField<&SFPStatistics::DedupSavings>("dedup_savings", k_omit))

TESSALINE_SCHEMA(StorageSection,  //
                 MemberField<&StorageSection::Format>("format", k_omit),
                 MemberField<&StorageSection::SFP>("sfp", k_omit),
                 MemberField<&StorageSection::Packing>("packing", k_omit),
                 MemberField<&StorageSection::Statistics>("statistics", k_omit))

// ---- Desktop ----

TESSALINE_SCHEMA(DisplayConfig,  //
                 MemberField<&DisplayConfig::Protocol>("protocol", k_omit),
                 MemberField<&DisplayConfig::PreferWayland>("prefer_wayland", k_omit),
                 MemberField<&DisplayConfig::SharedMemory>("shared_memory", k_omit))

TESSALINE_SCHEMA(AudioConfig,  //
                 MemberField<&AudioConfig::Enabled>("enabled", k_always),
                 MemberField<&AudioConfig::Backend>("backend", k_omit))

TESSALINE_SCHEMA(GPUConfig,  //
                 MemberField<&GPUConfig::Enabled>("enabled", k_always),
                 MemberField<&GPUConfig::RenderOnly>("render_only", k_omit),
                 MemberField<&GPUConfig::Vendor>("vendor", k_omit))

TESSALINE_SCHEMA(InputConfig,  //
                 MemberField<&InputConfig::Clipboard>("clipboard", k_omit),
                 MemberField<&InputConfig::IME>("ime", k_omit),
                 MemberField<&InputConfig::Webcam>("webcam", k_omit))

TESSALINE_SCHEMA(DesktopIntegration,  //
                 MemberField<&DesktopIntegration::Icon>("icon", k_omit),
                 MemberField<&DesktopIntegration::WMClass>("wm_class", k_omit),
                 MemberField<&DesktopIntegration::Categories>("categories", k_omit),
                 MemberField<&DesktopIntegration::MimeTypes>("mime_types", k_omit),
                 MemberField<&DesktopIntegration::Notifications>("notifications", k_omit),
                 MemberField<&DesktopIntegration::TrayIcon>("tray_icon", k_omit))

TESSALINE_SCHEMA(PersistenceConfig,  //
                 MemberField<&PersistenceConfig::ProfilePath>("profile_path", k_omit),
                 MemberField<&PersistenceConfig::VolumeSize>("volume_size", k_omit),
                 MemberField<&PersistenceConfig::BackupEnabled>("backup_enabled", k_omit))

TESSALINE_SCHEMA(DesktopConfig,  //
                 MemberField<&DesktopConfig::Display>("display", k_omit),
                 MemberField<&DesktopConfig::Audio>("audio", k_omit),
                 MemberField<&DesktopConfig::GPU>("gpu", k_omit),
                 MemberField<&DesktopConfig::Input>("input", k_omit),
                 MemberField<&DesktopConfig::Integration>("integration", k_omit),
                 MemberField<&DesktopConfig::Persistence>("persistence", k_omit))

// ---- Files ----

#define TESSALINE_FILE_ENTRY_FIELD(T, name, key, written, place) \
  MemberField<&FileEntry::name>(key, k_##written),
#define TESSALINE_FILE_ARRAY_ENTRY_FIELD(T, name, key, written, place) \
  NestedField<&FileArrayEntry::Entry, &FileEntry::name>(key),

TESSALINE_SCHEMA(FileEntry, TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_FIELD))

// The rows of the list form come first, so that its "mode" is the octal text.
TESSALINE_SCHEMA(FileArrayEntry,  //
                 MemberField<&FileArrayEntry::Path>("path", k_always),
                 MemberField<&FileArrayEntry::ModeStr>("mode", k_omit),
                 MemberField<&FileArrayEntry::Ownership>("ownership", k_omit),
                 MemberField<&FileArrayEntry::Target2>("link_target", k_omit),
                 TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ARRAY_ENTRY_FIELD))

#undef TESSALINE_FILE_ARRAY_ENTRY_FIELD
#undef TESSALINE_FILE_ENTRY_FIELD

// ---- Top level ----

TESSALINE_SCHEMA(ComplianceLabels,  //
                 MemberField<&ComplianceLabels::CUICategory>("cui_category", k_omit),
                 MemberField<&ComplianceLabels::CMMCLevel>("cmmc_level", k_omit),
                 MemberField<&ComplianceLabels::DataClassification>("data_classification", k_omit),
                 MemberField<&ComplianceLabels::HandlingCaveats>("handling_caveats", k_omit),
                 MemberField<&ComplianceLabels::ExportControl>("export_control", k_omit),
                 MemberField<&ComplianceLabels::PIIHandling>("pii_handling", k_omit),
                 MemberField<&ComplianceLabels::HIPAACompliant>("hipaa_compliant", k_omit),
                 MemberField<&ComplianceLabels::PCIDSSLevel>("pci_dss_level", k_omit),
                 MemberField<&ComplianceLabels::FedRAMPImpact>("fedramp_impact", k_omit),
                 MemberField<&ComplianceLabels::CustomLabels>("custom_labels", k_omit))

TESSALINE_SCHEMA(ManifestMetadata,  //
                 MemberField<&ManifestMetadata::ComplianceLabels>("compliance_labels", k_omit),
                 MemberField<&ManifestMetadata::Annotations>("annotations", k_omit),
                 MemberField<&ManifestMetadata::Labels>("labels", k_omit))

TESSALINE_SCHEMA(RuntimeConfig,  //
                 MemberField<&RuntimeConfig::Entrypoint>("entrypoint", k_omit),
                 MemberField<&RuntimeConfig::Cmd>("cmd", k_omit),
                 MemberField<&RuntimeConfig::Workdir>("workdir", k_omit),
                 MemberField<&RuntimeConfig::Env>("env", k_omit),
                 MemberField<&RuntimeConfig::User>("user", k_omit),
                 MemberField<&RuntimeConfig::Group>("group", k_omit))

TESSALINE_SCHEMA(
    ManifestStatistics,  //
    MemberField<&ManifestStatistics::TotalFiles>("total_files", k_always),
    MemberField<&ManifestStatistics::TotalSymlinks>("total_symlinks", k_always),
    MemberField<&ManifestStatistics::TotalDirectories>("total_directories", k_always),
    MemberField<&ManifestStatistics::UniqueBlobs>("unique_blobs", k_always),
    MemberField<&ManifestStatistics::TotalSize>("total_size", k_always),
    MemberField<&ManifestStatistics::EstimatedVoriVevTimeMs>("estimated_vorivev_time_ms", k_always),
    MemberField<&ManifestStatistics::SuggestedParallelWorkers>("suggested_parallel_workers",
                                                               k_omit))

TESSALINE_SCHEMA(TessalineManifest,  //
                 MemberField<&TessalineManifest::Schema>("$schema", k_omit),
                 MemberField<&TessalineManifest::ID>("id", k_always),
                 MemberField<&TessalineManifest::Version>("version", k_always),
                 MemberField<&TessalineManifest::FormatVersion>("format_version", k_always),
                 MemberField<&TessalineManifest::Created, CreatedCodec>("created", k_always),
                 MemberField<&TessalineManifest::SourceImage>("source_image", k_always),
                 MemberField<&TessalineManifest::Metadata>("metadata", k_always),
                 MemberField<&TessalineManifest::Runtime>("runtime", k_always),
                 MemberField<&TessalineManifest::Files, FilesCodec>("files", k_always),
                 MemberField<&TessalineManifest::Statistics>("statistics", k_always),
                 MemberField<&TessalineManifest::Provenance>("provenance", k_always),
                 MemberField<&TessalineManifest::Security>("security", k_always),
                 MemberField<&TessalineManifest::DeploymentSpecs>("deployment_specs", k_always),
                 MemberField<&TessalineManifest::Storage>("storage", k_omit),
                 MemberField<&TessalineManifest::Desktop>("desktop", k_omit),
                 MemberField<&TessalineManifest::Signatures>("signatures", k_omit),  //
                 // "blobs" is read and dropped; it is never written.
                 DroppedField<TessalineManifest>("blobs"))

#undef TESSALINE_SCHEMA

}  // namespace tessaline::shared::codec
