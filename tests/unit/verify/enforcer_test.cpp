/*
 * Tests the signature enforcer that decides whether a manifest may proceed, and the helpers and
 * configurations around it. A fixture gives each test a temporary directory, a trust policy
 * holding one local ed25519 key and a JSON logger whose file the tests read back. A parameterised
 * table drives the enforcer through every mode, signing state and label set, checking both the
 * result and the single record each decision logs. Further tests cover the defaults derived from
 * the environment and the trust policy, the start-up notes about missing tools, the audit log
 * file, and GnuPG and cosign signatures. Separate checks cover the CUI label rule, the GnuPG
 * signature test and the result's JSON form.
 */
#include "verify/enforcer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "json/canonical.hpp"
#include "shared_pki.hpp"
#include "support/cosign_standin.hpp"
#include "support/gpg_keyring.hpp"
#include "support/pki_signer.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"
#include "verify/cui_labels.hpp"

namespace tessaline::verify {
namespace {

namespace fs = std::filesystem;
using testing::KeyType;

// Name the trusted local key is registered under and signed with; every locally verified result
// must report it as the signer identity.
constexpr const char* k_key_id = "release-2024";

// The keyring is a function-local static, so it is created once and shared by every test in the
// process.
testing::GPGKeyring& gpg_signer() {
  static testing::GPGKeyring keyring("Image Signer <images@tessaline.test>");
  return keyring;
}

// Lower-cases the GnuPG key id so a test can show that the policy matches key ids regardless of
// case. The cast to unsigned char keeps tolower within its defined input range.
std::string lower_key_id() {
  std::string id = gpg_signer().key_id();
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

// Carries no signatures, so verifying it as is yields "manifest has no signatures".
shared::TessalineManifest unsigned_manifest() {
  shared::TessalineManifest m;
  m.ID = "myorg/app";
  m.Version = "1.0.0";
  m.FormatVersion = "3.0";
  m.Runtime.Cmd = {"/bin/app"};
  return m;
}

// A positive CMMC level is one of the labels HasCUILabels counts as CUI, which is what the CUI
// rows of the decision table rely on.
shared::ComplianceLabels cmmc2() {
  shared::ComplianceLabels labels;
  labels.CMMCLevel = 2;
  return labels;
}

// The records a logger wrote to `path`, one JSON object each.
std::vector<nlohmann::ordered_json> read_records(const std::string& path) {
  // Each line must be a complete JSON object; a line that does not parse throws and fails the
  // test. ordered_json keeps the members in file order, which the key-order checks depend on.
  std::vector<nlohmann::ordered_json> records;
  std::istringstream lines(testing::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    records.push_back(nlohmann::ordered_json::parse(line));
  }
  return records;
}

// Keys come back in the object's own order, so comparing against a vector checks both which
// members exist and their order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class EnforcerTest : public ::testing::Test {
 protected:
  // The PKI is shared across tests by reference. The other members are built fresh for each test,
  // so each test starts with its own directory, policy and log.
  EnforcerTest() : m_pki(shared_pki()) {
    // Temp directory for cosign; the cosign test checks it is left empty.
    fs::create_directories(m_dir.path() / "tmp");
    m_policy.TrustRoots.LocalKeys.push_back(
        {m_pki.public_key_path(KeyType::ed25519), k_key_id, "", "release key"});
    m_log_path = m_dir / "enforcer.log";
    // A debug-level JSON logger writing to the test's own file, which records() reads back.
    auto logger = logging::New("debug", "json", m_log_path);
    EXPECT_TRUE(logger);
    m_logger = std::move(*logger);
  }

  // A manifest signed with the trusted local key.
  shared::TessalineManifest signed_manifest(
      std::optional<shared::ComplianceLabels> labels = std::nullopt) {
    // The labels are set before signing, so the signature covers them; marshal_json is taken while
    // the manifest still has no signatures.
    shared::TessalineManifest m = unsigned_manifest();
    m.Metadata.ComplianceLabels = std::move(labels);
    auto signature = testing::SignManifest(m.marshal_json(), m_pki.key(KeyType::ed25519), k_key_id);
    EXPECT_TRUE(signature);
    m.Signatures = {*signature};
    return m;
  }

  // A missing cosign, the test keyring for GPG, the verifier's diagnostics kept out of the test
  // output, and the test's logger.
  EnforcerConfig config(std::string mode) {
    EnforcerConfig result;
    result.Mode = std::move(mode);
    result.TrustPolicy = m_policy;
    result.Logger = m_logger;
    CosignVerifierConfig cosign;
    cosign.CosignBinary = m_dir / "no-cosign";
    result.CosignConfig = cosign;
    result.DefaultGPGHomeDir = gpg_signer().home();
    // The enforcer keeps a pointer to this stream, which the fixture outlives.
    result.VerifierOptions.diagnostics = &m_diagnostics;
    return result;
  }

  // A fresh enforcer per call, so every call reflects the config it is given. If the error side
  // appears, the expectation fails and a default result is returned so the caller's checks still
  // run.
  EnforcementResult enforce(EnforcerConfig enforcer_config,
                            const shared::TessalineManifest& manifest) {
    SignatureEnforcer enforcer = NewSignatureEnforcer(std::move(enforcer_config));
    auto result = enforcer.EnforceSignature(EnforcementContext::background(), manifest, nullptr);
    EXPECT_TRUE(result) << "the error side of EnforceSignature is never used";
    return result ? *result : EnforcementResult{};
  }

  // Reads the whole log file again on each call, including the enforcer's start-up notes.
  std::vector<nlohmann::ordered_json> records() const { return read_records(m_log_path); }

  testing::TestPKI& m_pki;
  testing::TempDir m_dir;
  config::TrustPolicy m_policy;
  std::string m_log_path;
  std::optional<logging::Logger> m_logger;
  std::ostringstream m_diagnostics;
};

// The decision table ------------------------------------------------------------------------------

enum class Signing { valid, none, untrusted };

// One row of the decision table: require_cui feeds RequireCUISignature; allowed, compliance, error
// and warning are the expected result fields.
struct ModeCase {
  const char* name;
  std::string mode;
  Signing signing;
  std::optional<shared::ComplianceLabels> labels;
  bool require_cui;
  bool allowed;
  bool compliance;
  std::string error;
  std::string warning;
  // The one record the decision logs: "<LEVEL> <msg>", or "" for none.
  std::string record;
};

// Lets gtest print a row by its name when a case fails.
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

class EnforcerModeTest : public EnforcerTest, public ::testing::WithParamInterface<ModeCase> {};

// Builds the manifest the row asks for, runs one decision and compares the result and the one
// logged record with the row.
TEST_P(EnforcerModeTest, Decision) {
  const ModeCase& c = GetParam();
  // Labels are set here for the unsigned case; signed_manifest rebuilds the manifest with the same
  // labels and signs it.
  shared::TessalineManifest manifest = unsigned_manifest();
  manifest.Metadata.ComplianceLabels = c.labels;
  if (c.signing != Signing::none) manifest = signed_manifest(c.labels);
  // An untrusted signature is still correctly made; only its key is dropped from the policy. This
  // must happen before config() copies the policy.
  if (c.signing == Signing::untrusted) m_policy.TrustRoots.LocalKeys.clear();
  EnforcerConfig enforcer_config = config(c.mode);
  enforcer_config.RequireCUISignature = c.require_cui;
  enforcer_config.NodeType = "edge";

  SignatureEnforcer enforcer = NewSignatureEnforcer(enforcer_config);
  // Only what the decision logs, after the start-up notes.
  const size_t start_up_records = records().size();
  auto enforced = enforcer.EnforceSignature(EnforcementContext::background(), manifest, nullptr);
  ASSERT_TRUE(enforced);
  const EnforcementResult& result = *enforced;
  EXPECT_EQ(result.Allowed, c.allowed);
  EXPECT_EQ(result.Signed, c.signing == Signing::valid);
  EXPECT_EQ(result.ComplianceViolation, c.compliance);
  EXPECT_EQ(result.Error, c.error);
  EXPECT_EQ(result.Warning, c.warning);
  // An empty mode is reported as "required".
  EXPECT_EQ(result.Mode, c.mode.empty() ? "required" : c.mode);
  EXPECT_EQ(result.NodeType, "edge");
  ASSERT_TRUE(result.VerifyResult);
  if (c.signing == Signing::valid) {
    EXPECT_EQ(result.SignatureType, "local");
    EXPECT_EQ(result.SignerIdentity, k_key_id);
  } else if (c.signing == Signing::none) {
    ASSERT_TRUE(result.VerifyResult->Error);
    EXPECT_EQ(result.VerifyResult->Error->message(), "manifest has no signatures");
  }

  auto logged = records();
  // Drops the start-up notes, leaving only what the decision logged.
  logged.erase(logged.begin(), logged.begin() + static_cast<ptrdiff_t>(start_up_records));
  if (c.record.empty()) {
    // gtest builds the failure message only when the expectation fails, so front() is reached only
    // when records exist.
    EXPECT_TRUE(logged.empty()) << logged.front().dump();
    return;
  }
  ASSERT_EQ(logged.size(), 1u);
  const auto& record = logged[0];
  EXPECT_EQ(record["level"].get<std::string>() + " " + record["msg"].get<std::string>(), c.record);
  const std::string level = record["level"];
  // Each level carries its own member set: INFO names the signature type and signer; ERROR the
  // reason and whether any labels object was present; WARN the warning and the compliance flag.
  if (level == "INFO") {
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"time", "level", "msg", "type", "signer"}));
    EXPECT_EQ(record["type"], "local");
    EXPECT_EQ(record["signer"], k_key_id);
  } else if (level == "ERROR") {
    EXPECT_EQ(keys_of(record), (std::vector<std::string>{"time", "level", "msg", "reason", "cui"}));
    EXPECT_EQ(record["reason"], c.error);
    EXPECT_EQ(record["cui"], c.labels.has_value());
  } else {
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"time", "level", "msg", "warning", "cui"}));
    EXPECT_EQ(record["warning"], c.warning);
    EXPECT_EQ(record["cui"], c.compliance);
  }
}

// Labels are present but none of them counts as CUI, so an unsigned manifest with them gets the
// plain DevMode warning.
shared::ComplianceLabels export_control_only() {
  shared::ComplianceLabels labels;
  labels.ExportControl = "EAR99";
  labels.CustomLabels = {{"owner", "x"}};
  return labels;
}

// Expected result texts: the two rejects go into Error, the two warnings into Warning, and the
// DevMode CUI reject into Error alongside the CUI warning.
const char* const k_prod_reject = "Unsigned manifest rejected in ProdMode";
const char* const k_cui_reject = "COMPLIANCE VIOLATION: Unsigned CUI manifest rejected in ProdMode";
const char* const k_dev_warning =
    "Unsigned manifest allowed in DevMode - would be rejected in ProdMode";
const char* const k_cui_warning =
    "COMPLIANCE WARNING: Unsigned CUI manifest - would be rejected in ProdMode";
const char* const k_cui_dev_reject =
    "COMPLIANCE VIOLATION: CUI manifests require signatures even in DevMode";

// Notable rows: in warn mode an unsigned CUI manifest is allowed when RequireCUISignature is off
// but rejected when it is on, and both still log a WARN record with the warning. "none" allows
// even untrusted CUI manifests without a violation and logs nothing. Mode names are
// case-sensitive: "strict" and "Required" are unknown, block valid and unsigned manifests alike,
// and log nothing.
INSTANTIATE_TEST_SUITE_P(
    Modes, EnforcerModeTest,
    ::testing::Values(
        ModeCase{"RequiredSigned", "required", Signing::valid, cmmc2(), true, true, false, "", "",
                 "INFO Manifest signature verified"},
        ModeCase{"EmptyModeIsRequired", "", Signing::none, std::nullopt, false, false, false,
                 k_prod_reject, "", "ERROR Manifest rejected"},
        ModeCase{"RequiredUnsigned", "required", Signing::none, std::nullopt, false, false, false,
                 k_prod_reject, "", "ERROR Manifest rejected"},
        ModeCase{"RequiredUntrusted", "required", Signing::untrusted, std::nullopt, false, false,
                 false, k_prod_reject, "", "ERROR Manifest rejected"},
        ModeCase{"RequiredUnsignedCUI", "required", Signing::none, cmmc2(), false, false, true,
                 k_cui_reject, "", "ERROR Manifest rejected"},
        ModeCase{"WarnSigned", "warn", Signing::valid, std::nullopt, true, true, false, "", "",
                 "INFO Manifest signature verified (DevMode)"},
        ModeCase{"WarnUnsigned", "warn", Signing::none, std::nullopt, true, true, false, "",
                 k_dev_warning, "WARN Unsigned manifest proceeding"},
        ModeCase{"WarnExportControlIsNoCUI", "warn", Signing::none, export_control_only(), true,
                 true, false, "", k_dev_warning, "WARN Unsigned manifest proceeding"},
        ModeCase{"WarnUnsignedCUI", "warn", Signing::untrusted, cmmc2(), false, true, true, "",
                 k_cui_warning, "WARN Unsigned manifest proceeding"},
        ModeCase{"WarnUnsignedCUIRequired", "warn", Signing::none, cmmc2(), true, false, true,
                 k_cui_dev_reject, k_cui_warning, "WARN Unsigned manifest proceeding"},
        ModeCase{"NoneUntrusted", "none", Signing::untrusted, cmmc2(), true, true, false, "", "",
                 ""},
        ModeCase{"NoneSigned", "none", Signing::valid, std::nullopt, true, true, false, "", "", ""},
        ModeCase{"UnknownModeBlocksSigned", "strict", Signing::valid, std::nullopt, false, false,
                 false, "", "", ""},
        ModeCase{"UnknownModeBlocksUnsigned", "Required", Signing::none, cmmc2(), false, false,
                 false, "", "", ""}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Only CUI category, a positive CMMC or PCI DSS level, data classification, HIPAA and FedRAMP
// impact count as CUI. Export control, handling caveats, PII, custom labels and non-positive
// levels do not, and neither does a missing labels object.
TEST(HasCUILabels, OnlyTheControlledDataLabelsCount) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*set)(shared::ComplianceLabels&);
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Empty", [](shared::ComplianceLabels&) {}, false},
      {"CUICategory", [](shared::ComplianceLabels& l) { l.CUICategory = "PRVCY"; }, true},
      {"CMMCLevel", [](shared::ComplianceLabels& l) { l.CMMCLevel = 1; }, true},
      {"DataClassification", [](shared::ComplianceLabels& l) { l.DataClassification = "x"; }, true},
      {"HIPAA", [](shared::ComplianceLabels& l) { l.HIPAACompliant = true; }, true},
      {"PCIDSS", [](shared::ComplianceLabels& l) { l.PCIDSSLevel = 1; }, true},
      {"FedRAMP", [](shared::ComplianceLabels& l) { l.FedRAMPImpact = "moderate"; }, true},
      {"ExportControl", [](shared::ComplianceLabels& l) { l.ExportControl = "ITAR"; }, false},
      {"HandlingCaveats", [](shared::ComplianceLabels& l) { l.HandlingCaveats = {"NOFORN"}; },
       false},
      {"PII", [](shared::ComplianceLabels& l) { l.PIIHandling = true; }, false},
      {"Custom",
       [](shared::ComplianceLabels& l) {
         l.CustomLabels = {{"a", "b"}};
       },
       false},
      {"NegativeLevels",
       [](shared::ComplianceLabels& l) {
         // Negative levels do not count, so the rule for levels is a value above zero rather than
         // a value being set.
         l.CMMCLevel = -1;
         l.PCIDSSLevel = -3;
       },
       false},
  };
  // The manifest is reused, but each case assigns a freshly built labels object, so no case
  // inherits an earlier case's labels.
  shared::TessalineManifest manifest;
  EXPECT_FALSE(HasCUILabels(manifest)) << "no labels object";
  for (const Case& c : cases) {
    shared::ComplianceLabels labels;
    c.set(labels);
    manifest.Metadata.ComplianceLabels = labels;
    EXPECT_EQ(HasCUILabels(manifest), c.expected) << c.name;
  }
}

// Configuration -----------------------------------------------------------------------------------

TEST(DefaultEnforcerConfig, ModeAndNodeTypeFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string mode;
    std::string node_type;
  };
  // TESSALINE_MODE set to exactly "development" or "devnode" gives warn mode on a devnode. Any
  // other value, such as "dev" or "Development", keeps required on production.
  // TESSALINE_SIGNATURE_FAILURE_ACTION set to reject, none or warn overrides the mode, while an
  // unrecognised action such as "block" leaves the mode the first variable gave.
  const std::vector<Case> cases = {
      {{}, "required", "production"},
      {{{"TESSALINE_MODE", "development"}}, "warn", "devnode"},
      {{{"TESSALINE_MODE", "devnode"}}, "warn", "devnode"},
      {{{"TESSALINE_MODE", "devnode"}, {"TESSALINE_SIGNATURE_FAILURE_ACTION", "reject"}},
       "required",
       "devnode"},
      {{{"TESSALINE_MODE", "dev"}}, "required", "production"},
      {{{"TESSALINE_MODE", "Development"}}, "required", "production"},
      {{{"TESSALINE_SIGNATURE_FAILURE_ACTION", "none"}}, "none", "production"},
      {{{"TESSALINE_SIGNATURE_FAILURE_ACTION", "warn"}}, "warn", "production"},
      {{{"TESSALINE_MODE", "devnode"}, {"TESSALINE_SIGNATURE_FAILURE_ACTION", "block"}},
       "warn",
       "devnode"},
  };
  for (const Case& c : cases) {
    EnforcerConfig config = DefaultEnforcerConfig(config::EnvironmentFrom(c.env));
    EXPECT_EQ(config.Mode, c.mode);
    EXPECT_EQ(config.NodeType, c.node_type);
    // Whatever the environment, CUI manifests need signatures, the optional parts stay unset and
    // no audit log is configured.
    EXPECT_TRUE(config.RequireCUISignature);
    EXPECT_FALSE(config.TrustPolicy);
    EXPECT_FALSE(config.GPGConfig);
    EXPECT_FALSE(config.CosignConfig);
    EXPECT_FALSE(config.Logger);
    EXPECT_TRUE(config.AuditLogPath.empty());
  }
}

TEST(AdmissionEnforcerConfig, SameAsPull) {
  config::TrustPolicy policy;
  policy.AddLocalKey("/etc/tess/keys/release.pub", "release", "", "");
  // Only the policy is carried over; the empty mode is resolved to "required" when the enforcer is
  // built, and CUI signatures are not demanded.
  EnforcerConfig config = AdmissionEnforcerConfig(policy);
  EXPECT_EQ(config.Mode, "");
  ASSERT_TRUE(config.TrustPolicy);
  EXPECT_EQ(*config.TrustPolicy, policy);
  EXPECT_FALSE(config.GPGConfig);
  EXPECT_FALSE(config.CosignConfig);
  EXPECT_EQ(config.NodeType, "");
  EXPECT_FALSE(config.Logger);
  EXPECT_EQ(config.AuditLogPath, "");
  EXPECT_FALSE(config.RequireCUISignature);
  SignatureEnforcer enforcer = NewSignatureEnforcer(config);
  EXPECT_EQ(enforcer.mode(), "required");
}

// Cosign defaults to the "cosign" binary and the default Rekor URL with no keys; a policy's
// transparency log URL and cosign keys replace them.
TEST(DefaultVerifierConfigs, DerivedFromTheTrustPolicy) {
  config::TrustPolicy policy;
  CosignVerifierConfig cosign = DefaultCosignVerifierConfig(policy);
  EXPECT_EQ(cosign.CosignBinary, "cosign");
  EXPECT_TRUE(cosign.TrustedKeys.empty());
  EXPECT_EQ(cosign.RekorURL, config::k_default_rekor_url);

  policy.TransparencyLog.URL = "https://rekor.internal";
  policy.AddCosignKey("key", "", "release", "/keys/cosign.pub", "", "", "release");
  cosign = DefaultCosignVerifierConfig(policy);
  EXPECT_EQ(cosign.TrustedKeys, policy.TrustRoots.CosignKeys);
  EXPECT_EQ(cosign.RekorURL, "https://rekor.internal");

  // Each GnuPG key contributes its first argument when non-empty, else its second, in policy
  // order. So the second key is trusted by its 40-character value, not its short id.
  policy.AddGPGKey("", "0123456789ABCDEF", "", "", "", "");
  policy.AddGPGKey("ED26A3FD56E27F445385CF81FFB6A2FD2A40DAF1", "FFB6A2FD2A40DAF1", "", "", "", "");
  GPGVerifierConfig gpg = DefaultGPGVerifierConfig(policy);
  EXPECT_EQ(gpg.GPGBinary, "gpg");
  EXPECT_EQ(gpg.HomeDir, "");
  EXPECT_EQ(gpg.KeyServer, k_default_gpg_key_server);
  EXPECT_FALSE(gpg.AutoFetchKeys);
  EXPECT_EQ(
      gpg.TrustedKeyIDs,
      (std::vector<std::string>{"0123456789ABCDEF", "ED26A3FD56E27F445385CF81FFB6A2FD2A40DAF1"}));
  EXPECT_TRUE(gpg.RequireTrustedKeys);
}

// Without a policy the built-in default is used, and a validly signed manifest is still refused.
TEST_F(EnforcerTest, WithoutATrustPolicyTheBuiltInDefaultApplies) {
  EnforcerConfig enforcer_config = config("required");
  enforcer_config.TrustPolicy.reset();
  SignatureEnforcer enforcer = NewSignatureEnforcer(enforcer_config);
  EXPECT_EQ(enforcer.trust_policy(), config::DefaultTrustPolicy());
  auto result =
      enforcer.EnforceSignature(EnforcementContext::background(), signed_manifest(), nullptr);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->Allowed) << "the default policy trusts no key";
}

// Start-up messages ---------------------------------------------------------------------------

TEST_F(EnforcerTest, UnavailableToolsAreLoggedOnlyToASuppliedLogger) {
  // Both tools are missing: the GnuPG verifier is not created and cosign reports unavailable. The
  // log then holds exactly a WARN note with the exec error for GnuPG, then an INFO note for
  // cosign.
  EnforcerConfig enforcer_config = config("required");
  GPGVerifierConfig gpg;
  gpg.GPGBinary = m_dir / "no-gpg";
  enforcer_config.GPGConfig = gpg;
  SignatureEnforcer enforcer = NewSignatureEnforcer(enforcer_config);
  EXPECT_FALSE(enforcer.gpg_verifier());
  EXPECT_FALSE(enforcer.cosign_verifier().Available());
  auto logged = records();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["level"], "WARN");
  EXPECT_EQ(logged[0]["msg"], "GPG verifier not available");
  EXPECT_EQ(logged[0]["error"], "gpg binary not found: exec: \"" + (m_dir / "no-gpg") +
                                    "\": no such file or directory");
  EXPECT_EQ(logged[1]["level"], "INFO");
  EXPECT_EQ(logged[1]["msg"], "Cosign verifier not available (cosign binary not found)");
}

// The audit log
// ------------------------------------------------------------------------------------

TEST_F(EnforcerTest, AuditLogOneRecordPerDecision) {
  const std::string path = m_dir / "audit.log";
  EnforcerConfig enforcer_config = config("warn");
  enforcer_config.AuditLogPath = path;
  enforcer_config.RequireCUISignature = true;
  enforcer_config.NodeType = "devnode";
  // umask is process-wide and is restored right after construction. With it at zero, a 0600 file
  // shows the mode is chosen by the enforcer rather than by masking.
  mode_t old_umask = ::umask(0);  // the file's mode must not depend on the umask
  SignatureEnforcer enforcer = NewSignatureEnforcer(enforcer_config);
  ::umask(old_umask);
  ASSERT_TRUE(enforcer.audit_enabled());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 keeps the permission and special bits and drops the file-type bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Unsigned CUI in warn mode with CUI signatures required: the audit record shows it refused,
  // carrying both the CUI warning and the DevMode reject error.
  shared::TessalineManifest cui = unsigned_manifest();
  cui.ID = "myorg/cui-app";
  cui.Metadata.ComplianceLabels = cmmc2();
  ASSERT_TRUE(
      enforcer.EnforceSignature(EnforcementContext::background(), signed_manifest(), nullptr));
  ASSERT_TRUE(enforcer.EnforceSignature(EnforcementContext::background(), cui, nullptr));

  auto audit = read_records(path);
  ASSERT_EQ(audit.size(), 2u);
  const std::vector<std::string> members = {
      "time",        "level",       "msg",     "timestamp", "event_type",
      "manifest_id", "node_type",   "mode",    "allowed",   "signed",
      "signer_id",   "signer_type", "warning", "error",     "compliance_violation"};
  // Every audit record has the same fifteen members in the same order, whatever the outcome.
  for (const auto& record : audit) {
    EXPECT_EQ(keys_of(record), members);
    EXPECT_EQ(record["level"], "INFO");
    EXPECT_EQ(record["msg"], "audit");
    EXPECT_EQ(record["event_type"], "signature_enforcement");
    EXPECT_EQ(record["node_type"], "devnode");
    EXPECT_EQ(record["mode"], "warn");
    EXPECT_TRUE(util::ParseRFC3339(record["time"].get<std::string>()));
    EXPECT_TRUE(util::ParseRFC3339(record["timestamp"].get<std::string>()));
  }
  EXPECT_EQ(audit[0]["manifest_id"], "myorg/app");
  EXPECT_EQ(audit[0]["allowed"], true);
  EXPECT_EQ(audit[0]["signed"], true);
  EXPECT_EQ(audit[0]["signer_id"], k_key_id);
  EXPECT_EQ(audit[0]["signer_type"], "local");
  EXPECT_EQ(audit[0]["warning"], "");
  EXPECT_EQ(audit[0]["error"], "");
  EXPECT_EQ(audit[0]["compliance_violation"], false);
  EXPECT_EQ(audit[1]["manifest_id"], "myorg/cui-app");
  EXPECT_EQ(audit[1]["allowed"], false);
  EXPECT_EQ(audit[1]["signed"], false);
  EXPECT_EQ(audit[1]["signer_id"], "");
  EXPECT_EQ(audit[1]["warning"], k_cui_warning);
  EXPECT_EQ(audit[1]["error"], k_cui_dev_reject);
  EXPECT_EQ(audit[1]["compliance_violation"], true);

  // A second enforcer appends to the same file.
  SignatureEnforcer again = NewSignatureEnforcer(enforcer_config);
  // Opening an existing audit file appends, so the count grows from two to three.
  ASSERT_TRUE(again.EnforceSignature(EnforcementContext::background(), cui, nullptr));
  EXPECT_EQ(read_records(path).size(), 3u);
}

TEST_F(EnforcerTest, AuditLogThatCannotBeOpenedIsLoggedAndSkipped) {
  EnforcerConfig enforcer_config = config("required");
  // The directory does not exist, so opening fails; auditing is turned off while enforcement
  // continues and still allows the signed manifest.
  enforcer_config.AuditLogPath = m_dir / "missing/audit.log";
  SignatureEnforcer enforcer = NewSignatureEnforcer(enforcer_config);
  EXPECT_FALSE(enforcer.audit_enabled());
  auto result =
      enforcer.EnforceSignature(EnforcementContext::background(), signed_manifest(), nullptr);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Allowed);
  auto logged = records();
  ASSERT_GE(logged.size(), 2u);
  // The failure is expected as the second logged record, with the open error naming the path.
  EXPECT_EQ(logged[1]["level"], "WARN");
  EXPECT_EQ(logged[1]["msg"], "Failed to create audit logger");
  EXPECT_EQ(logged[1]["error"], "failed to open audit log: open " + (m_dir / "missing/audit.log") +
                                    ": no such file or directory");
}

TEST(AuditLogger, ExistingFileKeepsItsContentAndModeAndCloseStopsWriting) {
  testing::TempDir dir;
  // Pre-existing content and a 0640 mode must both survive the logger opening the file.
  const std::string path = dir.write("audit.log", "earlier line\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The injected clock returns the zero time point, which becomes the record's "time"; "timestamp"
  // comes from the event itself.
  auto logger = NewAuditLogger(path, [] { return std::chrono::system_clock::time_point(); });
  ASSERT_TRUE(logger) << logger.error().message();
  AuditEvent event;
  event.Timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1714564800) +
                                                          std::chrono::milliseconds(250));
  event.ManifestID = "a";
  event.Mode = "none";
  event.Allowed = true;
  // Only the record logged before Close is written; the one after is dropped. The 250 ms fraction
  // is printed as ".25", with trailing zeros removed.
  logger->Log(event);
  logger->Close();
  logger->Log(event);
  EXPECT_EQ(
      testing::read_file(path),
      "earlier line\n"
      R"({"time":"1970-01-01T00:00:00Z","level":"INFO","msg":"audit","timestamp":"2024-05-01T12:00:00.25Z","event_type":"signature_enforcement","manifest_id":"a","node_type":"","mode":"none","allowed":true,"signed":false,"signer_id":"","signer_type":"","warning":"","error":"","compliance_violation":false})"
      "\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// GnuPG and cosign paths ----------------------------------------------------------------------

shared::ManifestSignature gpg_signature(const shared::TessalineManifest& manifest) {
  // GnuPG signs the manifest's JSON with its signatures cleared, and the key id carries a "gpg:"
  // prefix.
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  shared::ManifestSignature signature;
  signature.KeyID = "gpg:" + gpg_signer().key_id();
  signature.Sig = gpg_signer().sign(copy.marshal_json());
  return signature;
}

TEST_F(EnforcerTest, GPGSignatureWithAConfiguredVerifier) {
  shared::TessalineManifest manifest = unsigned_manifest();
  manifest.Signatures = {gpg_signature(manifest)};
  EnforcerConfig enforcer_config = config("required");
  GPGVerifierConfig gpg;
  gpg.HomeDir = gpg_signer().home();
  // Trusting the signer's fingerprint lets the configured verifier accept it. The result names the
  // fingerprint as signer, while VerifyResult keeps the bare key id.
  gpg.TrustedKeyIDs = {gpg_signer().fingerprint()};
  enforcer_config.GPGConfig = gpg;
  EnforcementResult result = enforce(enforcer_config, manifest);
  EXPECT_TRUE(result.Allowed) << result.Error;
  EXPECT_EQ(result.SignatureType, "gpg");
  EXPECT_EQ(result.SignerIdentity, gpg_signer().fingerprint());
  ASSERT_TRUE(result.VerifyResult);
  EXPECT_EQ(result.VerifyResult->KeyID, gpg_signer().key_id());
  EXPECT_EQ(result.VerifyResult->ValidSignatures, 1);
}

// The default GnuPG verifier trusts the policy's GPG keys, never the whole keyring.
TEST_F(EnforcerTest, DefaultGPGVerifierTrustsOnlyThePolicysKeys) {
  shared::TessalineManifest manifest = unsigned_manifest();
  manifest.Signatures = {gpg_signature(manifest)};

  // The signer's key is in the keyring, but the policy names no GPG key. The refusal names the
  // key that signed.
  const std::string untrusted = std::string(k_prod_reject) + ": GnuPG key " +
                                gpg_signer().fingerprint() +
                                " is not in the trust policy's gpg_keys";
  EnforcementResult result = enforce(config("required"), manifest);
  EXPECT_FALSE(result.Allowed);
  EXPECT_FALSE(result.Signed);
  EXPECT_NE(result.SignatureType, "gpg");
  EXPECT_EQ(result.Error, untrusted);

  // Another key in the policy does not help.
  m_policy.AddGPGKey(std::string(40, 'A'), "", "", "", "", "");
  result = enforce(config("required"), manifest);
  EXPECT_FALSE(result.Allowed);
  EXPECT_EQ(result.Error, untrusted);

  // A signature that does not verify names no key: nothing good was signed by it.
  shared::TessalineManifest altered = manifest;
  // Changing the ID breaks the signature, so the error is the bare reject text with no key named.
  altered.ID = "altered";
  result = enforce(config("required"), altered);
  EXPECT_FALSE(result.Allowed);
  EXPECT_EQ(result.Error, k_prod_reject);

  // Named by its key id in lower case.
  m_policy.AddGPGKey("", lower_key_id(), "", "", "", "");
  result = enforce(config("required"), manifest);
  EXPECT_TRUE(result.Allowed) << result.Error;
  EXPECT_EQ(result.SignatureType, "gpg");
}

TEST_F(EnforcerTest, CosignSignatureIsTriedFirst) {
  testing::CosignStandIn standin(m_dir.path().string());
  EnforcerConfig enforcer_config = config("required");
  const std::string key_path = m_pki.public_key_path(KeyType::ecdsa_p256);
  enforcer_config.CosignConfig->CosignBinary = standin.binary();
  // The third field, "ci", is the name the "cosign:ci" key id refers to; the last field, "CI key",
  // is reported as the signer identity.
  enforcer_config.CosignConfig->TrustedKeys = {{"key", "", "ci", key_path, "", "", "", "CI key"}};
  enforcer_config.CosignConfig->TempDir = m_dir / "tmp";

  shared::TessalineManifest manifest = signed_manifest();
  shared::TessalineManifest copy = manifest;
  copy.Signatures.clear();
  // The cosign signature is an ECDSA P-256 signature over the SHA-256 of the canonical JSON of the
  // manifest without signatures, base64-encoded.
  auto content = json::CanonicalizeJSON(copy.marshal_json());
  ASSERT_TRUE(content);
  util::Sha256 hash;
  hash.update(*content);
  shared::ManifestSignature cosign;
  cosign.KeyID = "cosign:ci";
  cosign.Algorithm = "cosign-ecdsa-p256";
  cosign.Sig = util::Base64Encode(m_pki.key(KeyType::ecdsa_p256).sign_digest(hash.digest()));
  // After the valid local signature: cosign still comes first.
  manifest.Signatures.push_back(cosign);

  EnforcementResult result = enforce(enforcer_config, manifest);
  EXPECT_TRUE(result.Allowed) << result.Error;
  EXPECT_EQ(result.SignatureType, "cosign");
  EXPECT_EQ(result.SignerIdentity, "CI key");
  ASSERT_TRUE(result.VerifyResult);
  EXPECT_EQ(result.VerifyResult->KeyID, "cosign:ci");
  EXPECT_EQ(result.VerifyResult->SignaturesChecked, 2);
  EXPECT_EQ(standin.calls().size(), 1u);
  EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp"));

  // With cosign absent the cosign record is skipped and the verifier decides over all records.
  enforcer_config.CosignConfig->CosignBinary = m_dir / "no-cosign";
  result = enforce(enforcer_config, manifest);
  EXPECT_TRUE(result.Allowed) << result.Error;
  EXPECT_EQ(result.SignatureType, "local");
  ASSERT_TRUE(result.VerifyResult);
  EXPECT_EQ(result.VerifyResult->SignaturesChecked, 2);
  EXPECT_EQ(result.VerifyResult->ValidSignatures, 1);

  manifest.Signatures = {cosign};
  result = enforce(enforcer_config, manifest);
  EXPECT_FALSE(result.Allowed);
  EXPECT_EQ(result.Error, k_prod_reject);
  EXPECT_EQ(standin.calls().size(), 1u) << "cosign is not run when it is not available";
}

// A signature counts as GnuPG when its algorithm starts with "pgp" or its text contains a PGP
// signature armour header anywhere. A PGP message header does not count.
TEST(IsGPGSignature, AlgorithmPrefixOrArmourHeader) {
  shared::ManifestSignature signature;
  signature.Algorithm = "pgp-rsa";
  EXPECT_TRUE(IsGPGSignature(signature));
  signature.Algorithm = "ed25519";
  EXPECT_FALSE(IsGPGSignature(signature));
  signature.Sig = "junk\n-----BEGIN PGP SIGNATURE-----\n\n...";
  EXPECT_TRUE(IsGPGSignature(signature));
  signature.Sig = "-----BEGIN PGP MESSAGE-----";
  EXPECT_FALSE(IsGPGSignature(signature));
}

// allowed, signed, mode and node_type are always written; empty strings, a false compliance flag
// and a missing verify result are left out. The nested verify result uses its field names as keys
// and writes a missing error as null.
TEST(EnforcementResultJSON, MembersAndOmissions) {
  EnforcementResult result;
  result.Mode = "required";
  EXPECT_EQ(ToJSONObject(result).dump(),
            R"({"allowed":false,"signed":false,"mode":"required","node_type":""})");
  result.Allowed = true;
  result.Signed = true;
  result.SignatureType = "local";
  result.SignerIdentity = "k";
  result.Warning = "w";
  result.Error = "e";
  result.NodeType = "devnode";
  result.ComplianceViolation = true;
  VerifyResult verify_result;
  verify_result.Valid = true;
  verify_result.Type = "local";
  verify_result.ValidSignatures = 1;
  result.VerifyResult = verify_result;
  nlohmann::ordered_json json = ToJSONObject(result);
  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"allowed", "signed", "signature_type", "signer_identity",
                                      "warning", "error", "mode", "node_type",
                                      "compliance_violation", "verify_result"}));
  EXPECT_EQ(json["verify_result"]["Valid"], true);
  EXPECT_EQ(json["verify_result"]["Error"], nullptr);
  EXPECT_EQ(json["verify_result"]["ValidSignatures"], 1);
}

}  // namespace
}  // namespace tessaline::verify
