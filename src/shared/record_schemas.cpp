#include "shared/record_schemas.hpp"

#include <map>
#include <string>
#include <utility>

namespace tessaline::shared::codec {

#define TESSALINE_SCHEMA(Type, ...)                    \
  const Schema<Type>& RecordTraits<Type>::schema() {   \
    static const Schema<Type> s{#Type, {__VA_ARGS__}}; \
    return s;                                          \
  }

// ---- Signatures ----

TESSALINE_SCHEMA(TSATimestamp,  //
                 field<&TSATimestamp::Authority>("authority", k_always),
                 field<&TSATimestamp::URL>("url", k_omit),
                 field<&TSATimestamp::Token>("token", k_always),
                 field<&TSATimestamp::Time>("time", k_always))

TESSALINE_SCHEMA(RekorInclusionProof,  //
                 field<&RekorInclusionProof::LogIndex>("log_index", k_always),
                 field<&RekorInclusionProof::RootHash>("root_hash", k_always),
                 field<&RekorInclusionProof::TreeSize>("tree_size", k_always),
                 field<&RekorInclusionProof::Hashes>("hashes", k_always))

TESSALINE_SCHEMA(RekorBundle,  //
                 field<&RekorBundle::Body>("body", k_always),
                 field<&RekorBundle::SET>("set", k_always),
                 field<&RekorBundle::IntegratedTime>("integrated_time", k_always),
                 field<&RekorBundle::LogID>("log_id", k_always),
                 field<&RekorBundle::LogIndex>("log_index", k_always),
                 field<&RekorBundle::Inclusion>("inclusion", k_omit))

TESSALINE_SCHEMA(ManifestSignature,  //
                 field<&ManifestSignature::KeyID>("keyid", k_always),
                 field<&ManifestSignature::Algorithm>("algorithm", k_always),
                 field<&ManifestSignature::Sig>("sig", k_always),
                 field<&ManifestSignature::Certificate>("cert", k_omit),
                 field<&ManifestSignature::Timestamp>("timestamp", k_always),
                 field<&ManifestSignature::TSATimestamp>("tsa_timestamp", k_omit),
                 field<&ManifestSignature::Issuer>("issuer", k_omit),
                 field<&ManifestSignature::Subject>("subject", k_omit),
                 field<&ManifestSignature::RekorLogIndex>("rekor_log_index", k_omit),
                 field<&ManifestSignature::RekorBundle>("rekor_bundle", k_omit))

// ---- Provenance ----

TESSALINE_SCHEMA(SourceProvenance,  //
                 field<&SourceProvenance::Registry>("registry", k_always),
                 field<&SourceProvenance::Repository>("repository", k_always),
                 field<&SourceProvenance::Tag>("tag", k_omit),
                 field<&SourceProvenance::Digest>("digest", k_always),
                 field<&SourceProvenance::PulledAt>("pulled_at", k_always),
                 field<&SourceProvenance::RegistryType>("registry_type", k_omit))

TESSALINE_SCHEMA(ConversionProvenance,  //
                 field<&ConversionProvenance::Tool>("tool", k_always),
                 field<&ConversionProvenance::Version>("version", k_always),
                 field<&ConversionProvenance::Mode>("mode", k_always),
                 field<&ConversionProvenance::ConvertedAt>("converted_at", k_always),
                 field<&ConversionProvenance::Host>("host", k_omit),
                 field<&ConversionProvenance::GitCommit>("git_commit", k_omit))

TESSALINE_SCHEMA(BaseImageRef,  //
                 field<&BaseImageRef::Registry>("registry", k_always),
                 field<&BaseImageRef::Repository>("repository", k_always),
                 field<&BaseImageRef::Digest>("digest", k_always))

TESSALINE_SCHEMA(ArtifactReference,  //
                 field<&ArtifactReference::Ref>("ref", k_always),
                 field<&ArtifactReference::Digest>("digest", k_omit),
                 field<&ArtifactReference::Metadata>("metadata", k_omit))

TESSALINE_SCHEMA(ProvenanceInfo,  //
                 field<&ProvenanceInfo::Source>("source", k_omit),
                 field<&ProvenanceInfo::Conversion>("conversion", k_omit),
                 field<&ProvenanceInfo::BaseImages>("base_images", k_omit),
                 field<&ProvenanceInfo::SBOM>("sbom", k_omit),
                 field<&ProvenanceInfo::DEX>("dex", k_omit),
                 field<&ProvenanceInfo::CVEReport>("cve_report", k_omit))

// ---- Security ----

TESSALINE_SCHEMA(SecurityInfo,  //
                 field<&SecurityInfo::LandlockPolicyRef>("landlock_policy_ref", k_omit),
                 field<&SecurityInfo::LandlockTemplate>("landlock_template", k_omit),
                 field<&SecurityInfo::SeccompProfile>("seccomp_profile", k_omit),
                 field<&SecurityInfo::CapabilitiesRequired>("capabilities_required", k_omit),
                 field<&SecurityInfo::CapabilitiesDropped>("capabilities_dropped", k_omit),
                 field<&SecurityInfo::SignatureRequirement>("signature_requirement", k_omit),
                 field<&SecurityInfo::TrustedSigners>("trusted_signers", k_omit),
                 field<&SecurityInfo::InaccessiblePaths>("inaccessible_paths", k_omit),
                 field<&SecurityInfo::FIPSMode>("fips_mode", k_omit),
                 field<&SecurityInfo::FIPSProviderPath>("fips_provider_path", k_omit),
                 field<&SecurityInfo::FIPSConfigPath>("fips_config_path", k_omit),
                 field<&SecurityInfo::FIPSModuleConfig>("fips_module_config", k_omit),
                 field<&SecurityInfo::CryptoPolicy>("crypto_policy", k_omit),
                 field<&SecurityInfo::CMVPCertificate>("cmvp_certificate", k_omit),
                 field<&SecurityInfo::ValidatedAlgorithms>("validated_algorithms", k_omit))

// ---- Deployment hints ----

TESSALINE_SCHEMA(PortSpec,  //
                 field<&PortSpec::Name>("name", k_omit),
                 field<&PortSpec::Container>("container", k_always),
                 field<&PortSpec::Host>("host", k_omit),
                 field<&PortSpec::Protocol>("protocol", k_always))

TESSALINE_SCHEMA(ResourceList,  //
                 field<&ResourceList::CPU>("cpu", k_omit),
                 field<&ResourceList::Memory>("memory", k_omit))

TESSALINE_SCHEMA(Resources,  //
                 field<&Resources::Requests>("requests", k_always),
                 field<&Resources::Limits>("limits", k_always))

TESSALINE_SCHEMA(KubernetesHints,  //
                 field<&KubernetesHints::ServicePorts>("service_ports", k_omit),
                 field<&KubernetesHints::Resources>("resources", k_always))

TESSALINE_SCHEMA(NspawnHints,  //
                 field<&NspawnHints::PrivateNetwork>("private_network", k_always),
                 field<&NspawnHints::ReadOnly>("read_only", k_always),
                 field<&NspawnHints::NoNewPrivileges>("no_new_privileges", k_always),
                 field<&NspawnHints::Capabilities>("capability", k_omit),
                 field<&NspawnHints::DropCapability>("drop_capability", k_omit))

TESSALINE_SCHEMA(ResourceHints,  //
                 field<&ResourceHints::MemoryMin>("memory_min", k_omit),
                 field<&ResourceHints::MemoryMax>("memory_max", k_omit),
                 field<&ResourceHints::CPUQuota>("cpu_quota", k_omit),
                 field<&ResourceHints::TasksMax>("tasks_max", k_omit))

TESSALINE_SCHEMA(WritablePath,  //
                 field<&WritablePath::Path>("path", k_always),
                 field<&WritablePath::Type>("type", k_always),
                 field<&WritablePath::Size>("size", k_omit))

TESSALINE_SCHEMA(StorageHints,  //
                 field<&StorageHints::WritablePaths>("writable_paths", k_omit))

TESSALINE_SCHEMA(NetworkHints,  //
                 field<&NetworkHints::Ports>("ports", k_omit),
                 field<&NetworkHints::DNS>("dns", k_omit),
                 field<&NetworkHints::Hostname>("hostname", k_omit))

TESSALINE_SCHEMA(HealthCheck,  //
                 field<&HealthCheck::Type>("type", k_always),
                 field<&HealthCheck::Port>("port", k_omit),
                 field<&HealthCheck::Path>("path", k_omit),
                 field<&HealthCheck::Command>("command", k_omit),
                 field<&HealthCheck::Interval>("interval", k_always),
                 field<&HealthCheck::Timeout>("timeout", k_always),
                 field<&HealthCheck::Retries>("retries", k_always))

TESSALINE_SCHEMA(TessalineHints,  //
                 field<&TessalineHints::NspawnOptions>("nspawn_options", k_always),
                 field<&TessalineHints::Resources>("resource_hints", k_always),
                 field<&TessalineHints::Storage>("storage_hints", k_always),
                 field<&TessalineHints::Network>("network_hints", k_always),
                 field<&TessalineHints::HealthCheck>("health_check", k_omit),
                 field<&TessalineHints::RestartPolicy>("restart_policy", k_omit),
                 field<&TessalineHints::RestartSec>("restart_sec", k_omit))

TESSALINE_SCHEMA(DeploymentSpecs,  //
                 field<&DeploymentSpecs::Kubernetes>("kubernetes", k_omit),
                 field<&DeploymentSpecs::Tessaline>("tessaline", k_omit))

// ---- Storage packing ----

TESSALINE_SCHEMA(SFPSection,  //
                 field<&SFPSection::Hash>("hash", k_always),
                 field<&SFPSection::Size>("size", k_always),
                 field<&SFPSection::CDNURL>("cdn_url", k_always),
                 field<&SFPSection::Encrypted>("encrypted", k_omit),
                 field<&SFPSection::EncryptedKey>("encrypted_key", k_omit),
                 field<&SFPSection::ContainedFiles>("contained_files", k_omit))

TESSALINE_SCHEMA(SFPConfig,  //
                 field<&SFPConfig::SizeThreshold>("size_threshold", k_always),
                 field<&SFPConfig::Compression>("compression", k_always),
                 field<&SFPConfig::CompressionLevel>("compression_level", k_omit),
                 field<&SFPConfig::EnableDedup>("enable_dedup", k_always),
                 field<&SFPConfig::FragmentPacking>("fragment_packing", k_always))

TESSALINE_SCHEMA(SFPStatistics,  //
                 field<&SFPStatistics::TotalFiles>("total_files", k_always),
                 field<&SFPStatistics::FilesPackedSFP>("files_packed_sfp", k_always),
                 field<&SFPStatistics::FilesAsBlobs>("files_as_blobs", k_always),
                 field<&SFPStatistics::EffectiveFileCount>("effective_file_count", k_always),
                 field<&SFPStatistics::BytesPackedSFP>("bytes_packed_sfp", k_omit),
                 field<&SFPStatistics::SFPBlobSize>("sfp_blob_size", k_always),
                 field<&SFPStatistics::FileReductionPercent>("file_reduction_percent", k_always),
                 field<&SFPStatistics::EstimatedSyscallReduction>("estimated_syscall_reduction",
                                                                  k_omit),
                 field<&SFPStatistics::DedupSavings>("dedup_savings", k_omit))

TESSALINE_SCHEMA(StorageSection,  //
                 field<&StorageSection::Format>("format", k_omit),
                 field<&StorageSection::SFP>("sfp", k_omit),
                 field<&StorageSection::Packing>("packing", k_omit),
                 field<&StorageSection::Statistics>("statistics", k_omit))

// ---- Desktop ----

TESSALINE_SCHEMA(DisplayConfig,  //
                 field<&DisplayConfig::Protocol>("protocol", k_omit),
                 field<&DisplayConfig::PreferWayland>("prefer_wayland", k_omit),
                 field<&DisplayConfig::SharedMemory>("shared_memory", k_omit))

TESSALINE_SCHEMA(AudioConfig,  //
                 field<&AudioConfig::Enabled>("enabled", k_always),
                 field<&AudioConfig::Backend>("backend", k_omit))

TESSALINE_SCHEMA(GPUConfig,  //
                 field<&GPUConfig::Enabled>("enabled", k_always),
                 field<&GPUConfig::RenderOnly>("render_only", k_omit),
                 field<&GPUConfig::Vendor>("vendor", k_omit))

TESSALINE_SCHEMA(InputConfig,  //
                 field<&InputConfig::Clipboard>("clipboard", k_omit),
                 field<&InputConfig::IME>("ime", k_omit),
                 field<&InputConfig::Webcam>("webcam", k_omit))

TESSALINE_SCHEMA(DesktopIntegration,  //
                 field<&DesktopIntegration::Icon>("icon", k_omit),
                 field<&DesktopIntegration::WMClass>("wm_class", k_omit),
                 field<&DesktopIntegration::Categories>("categories", k_omit),
                 field<&DesktopIntegration::MimeTypes>("mime_types", k_omit),
                 field<&DesktopIntegration::Notifications>("notifications", k_omit),
                 field<&DesktopIntegration::TrayIcon>("tray_icon", k_omit))

TESSALINE_SCHEMA(PersistenceConfig,  //
                 field<&PersistenceConfig::ProfilePath>("profile_path", k_omit),
                 field<&PersistenceConfig::VolumeSize>("volume_size", k_omit),
                 field<&PersistenceConfig::BackupEnabled>("backup_enabled", k_omit))

TESSALINE_SCHEMA(DesktopConfig,  //
                 field<&DesktopConfig::Display>("display", k_omit),
                 field<&DesktopConfig::Audio>("audio", k_omit),
                 field<&DesktopConfig::GPU>("gpu", k_omit),
                 field<&DesktopConfig::Input>("input", k_omit),
                 field<&DesktopConfig::Integration>("integration", k_omit),
                 field<&DesktopConfig::Persistence>("persistence", k_omit))

// ---- Files ----

#define TESSALINE_FILE_ENTRY_FIELD(T, name, key, written, place) \
  field<&FileEntry::name>(key, k_##written),
#define TESSALINE_FILE_ARRAY_ENTRY_FIELD(T, name, key, written, place) \
  nested_field<&FileArrayEntry::Entry, &FileEntry::name>(key),

TESSALINE_SCHEMA(FileEntry, TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_FIELD))

// The rows of the list form come first, so that its "mode" is the octal text.
TESSALINE_SCHEMA(FileArrayEntry,  //
                 field<&FileArrayEntry::Path>("path", k_always),
                 field<&FileArrayEntry::ModeStr>("mode", k_omit),
                 field<&FileArrayEntry::Ownership>("ownership", k_omit),
                 field<&FileArrayEntry::Target2>("link_target", k_omit),
                 TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ARRAY_ENTRY_FIELD))

#undef TESSALINE_FILE_ARRAY_ENTRY_FIELD
#undef TESSALINE_FILE_ENTRY_FIELD

// ---- Top level ----

TESSALINE_SCHEMA(ComplianceLabels,  //
                 field<&ComplianceLabels::CUICategory>("cui_category", k_omit),
                 field<&ComplianceLabels::CMMCLevel>("cmmc_level", k_omit),
                 field<&ComplianceLabels::DataClassification>("data_classification", k_omit),
                 field<&ComplianceLabels::HandlingCaveats>("handling_caveats", k_omit),
                 field<&ComplianceLabels::ExportControl>("export_control", k_omit),
                 field<&ComplianceLabels::PIIHandling>("pii_handling", k_omit),
                 field<&ComplianceLabels::HIPAACompliant>("hipaa_compliant", k_omit),
                 field<&ComplianceLabels::PCIDSSLevel>("pci_dss_level", k_omit),
                 field<&ComplianceLabels::FedRAMPImpact>("fedramp_impact", k_omit),
                 field<&ComplianceLabels::CustomLabels>("custom_labels", k_omit))

TESSALINE_SCHEMA(ManifestMetadata,  //
                 field<&ManifestMetadata::ComplianceLabels>("compliance_labels", k_omit),
                 field<&ManifestMetadata::Annotations>("annotations", k_omit),
                 field<&ManifestMetadata::Labels>("labels", k_omit))

TESSALINE_SCHEMA(RuntimeConfig,  //
                 field<&RuntimeConfig::Entrypoint>("entrypoint", k_omit),
                 field<&RuntimeConfig::Cmd>("cmd", k_omit),
                 field<&RuntimeConfig::Workdir>("workdir", k_omit),
                 field<&RuntimeConfig::Env>("env", k_omit),
                 field<&RuntimeConfig::User>("user", k_omit),
                 field<&RuntimeConfig::Group>("group", k_omit))

TESSALINE_SCHEMA(ManifestStatistics,  //
                 field<&ManifestStatistics::TotalFiles>("total_files", k_always),
                 field<&ManifestStatistics::TotalSymlinks>("total_symlinks", k_always),
                 field<&ManifestStatistics::TotalDirectories>("total_directories", k_always),
                 field<&ManifestStatistics::UniqueBlobs>("unique_blobs", k_always),
                 field<&ManifestStatistics::TotalSize>("total_size", k_always),
                 field<&ManifestStatistics::EstimatedVoriVevTimeMs>("estimated_vorivev_time_ms",
                                                                    k_always),
                 field<&ManifestStatistics::SuggestedParallelWorkers>("suggested_parallel_workers",
                                                                      k_omit))

TESSALINE_SCHEMA(TessalineManifest,  //
                 field<&TessalineManifest::Schema>("$schema", k_omit),
                 field<&TessalineManifest::ID>("id", k_always),
                 field<&TessalineManifest::Version>("version", k_always),
                 field<&TessalineManifest::FormatVersion>("format_version", k_always),
                 field<&TessalineManifest::Created, CreatedCodec>("created", k_always),
                 field<&TessalineManifest::SourceImage>("source_image", k_always),
                 field<&TessalineManifest::Metadata>("metadata", k_always),
                 field<&TessalineManifest::Runtime>("runtime", k_always),
                 field<&TessalineManifest::Files, FilesCodec>("files", k_always),
                 field<&TessalineManifest::Statistics>("statistics", k_always),
                 field<&TessalineManifest::Provenance>("provenance", k_always),
                 field<&TessalineManifest::Security>("security", k_always),
                 field<&TessalineManifest::DeploymentSpecs>("deployment_specs", k_always),
                 field<&TessalineManifest::Storage>("storage", k_omit),
                 field<&TessalineManifest::Desktop>("desktop", k_omit),
                 field<&TessalineManifest::Signatures>("signatures", k_omit),  //
                 // "blobs" is read and dropped; it is never written.
                 dropped_field<TessalineManifest>("blobs"))

#undef TESSALINE_SCHEMA

}  // namespace tessaline::shared::codec
