/*
 * Holds the fixed table of NIST 800-171 controls and turns it into report requirements and a
 * scored framework report. Each Control pairs an ID and a name with a Kind and an evidence text.
 * NIST800171Controls maps each kind to a status, an automation flag and the final evidence.
 * NIST800171FrameworkReport names the framework, takes those requirements, and lets
 * ScoreFromRequirements fill in the counters, score and verdict. No input is read, so every call
 * gives the same result, built from 110 controls: 71 Pass, 33 Organizational and 6 Manual.
 */
#include "report/nist_800_171.hpp"

#include <string_view>

namespace tessaline::report {

namespace {

// Settles each control's requirement. Pass becomes "pass" and automated; Organizational becomes
// "n/a" with the common opening put before its evidence; Manual becomes "manual" and is not
// automated.
enum class Kind { Pass, Organizational, Manual };

// One row of the table. Its members are string_views into string literals, so the array can be
// constexpr and the rows allocate nothing until NIST800171Controls copies them.
struct Control {
  // The control number exactly as it is shown, for example "3.13.16". It is copied into
  // Requirement::ID unchanged.
  std::string_view id;
  std::string_view name;
  // Selects the branch of the switch in NIST800171Controls that this row takes.
  Kind kind;
  // For organisational controls, the reason after the common opening.
  std::string_view evidence;
};

// Put before an Organizational control's evidence. For 3.5.9 the result is "Organizational control
// — the runtime issues no passwords."
constexpr std::string_view k_organizational = "Organizational control — ";

// clang-format off
constexpr Control k_controls[] = {
    // 3.1 Access Control
    {"3.1.1", "Authorized Access Control", Kind::Pass, "Only images admitted by the node's trust policy and attested in the ledger can be deployed."},
    {"3.1.2", "Transaction & Function Control", Kind::Pass, "Each container runs only its declared entrypoint under a Landlock policy and a seccomp filter."},
    {"3.1.3", "Control CUI Flow", Kind::Pass, "Pre-flight checks block images whose CUI and ITAR labels exceed the node's clearance."},
    {"3.1.4", "Separation of Duties", Kind::Organizational, "assignment of duties to people is set by the organization, not by a container runtime."},
    {"3.1.5", "Least Privilege", Kind::Pass, "systemd-nspawn drops every capability the image does not declare and runs it in a user namespace."},
    {"3.1.6", "Non-Privileged Account Use", Kind::Pass, "Container processes run as unprivileged users mapped through user namespaces or ID-mapped mounts."},
    {"3.1.7", "Privileged Functions", Kind::Pass, "No new privileges is set and the bounding set is reduced before the container's entrypoint runs."},
    {"3.1.8", "Unsuccessful Logon Attempts", Kind::Organizational, "logon lockout is enforced by the host's identity system, which the runtime does not manage."},
    {"3.1.9", "Privacy & Security Notices", Kind::Organizational, "system use notices are displayed by the organization's login services."},
    {"3.1.10", "Session Lock", Kind::Organizational, "session locking belongs to user workstations and login services."},
    {"3.1.11", "Session Termination", Kind::Organizational, "user session policy is defined by the organization's access management."},
    {"3.1.12", "Control Remote Access", Kind::Pass, "The node is driven only through its local command line; ledger and manifest traffic is outbound TLS."},
    {"3.1.13", "Remote Access Confidentiality", Kind::Pass, "Every connection to the ledger and the manifest server uses TLS with certificate validation."},
    {"3.1.14", "Remote Access Routing", Kind::Pass, "Containers reach the network only through the managed bridges of the node's network script."},
    {"3.1.15", "Privileged Remote Access", Kind::Pass, "Privileged commands run locally as root and every lifecycle action is recorded in the ledger's audit trail."},
    {"3.1.16", "Wireless Access Authorization", Kind::Organizational, "wireless networks are outside the scope of a container runtime."},
    {"3.1.17", "Wireless Access Protection", Kind::Organizational, "wireless authentication and encryption are managed by network infrastructure."},
    {"3.1.18", "Mobile Device Connection", Kind::Organizational, "mobile devices are governed by the organization's device management."},
    {"3.1.19", "Encrypt CUI on Mobile", Kind::Organizational, "encryption of mobile devices is handled by the organization's device management."},
    {"3.1.20", "External Connections", Kind::Pass, "The node connects only to its configured ledger, manifest and blob servers."},
    {"3.1.21", "Portable Storage Use", Kind::Organizational, "the use of portable storage on external systems is an organizational policy."},
    {"3.1.22", "Control Public Information", Kind::Pass, "Secrets are kept encrypted in the store and never written to logs or reports."},
    // 3.2 Awareness and Training
    {"3.2.1", "Role-Based Risk Awareness", Kind::Organizational, "security awareness is delivered by the organization's training program."},
    {"3.2.2", "Role-Based Training", Kind::Organizational, "role-based training is delivered by the organization's training program."},
    {"3.2.3", "Insider Threat Awareness", Kind::Organizational, "insider threat training is delivered by the organization's training program."},
    // 3.3 Audit and Accountability
    {"3.3.1", "System Auditing", Kind::Pass, "Every deployment, stop and destruction is recorded in the ledger's audit trail."},
    {"3.3.2", "User Accountability", Kind::Pass, "Audit records name the node, the image digest, the actor and the pre-flight results."},
    {"3.3.3", "Event Review", Kind::Manual, "Requires periodic review of the audit trail by the organization's security staff."},
    {"3.3.4", "Audit Failure Alerting", Kind::Pass, "A failing ledger request is reported on the node and logged as a structured warning."},
    {"3.3.5", "Audit Correlation", Kind::Pass, "Audit records carry image digests and node identifiers that the ledger correlates across nodes."},
    {"3.3.6", "Reduction & Reporting", Kind::Pass, "The audit trail can be filtered by time, action and node and exported as JSON."},
    {"3.3.7", "Authoritative Time Source", Kind::Pass, "The ledger stamps every recorded event with its own clock."},
    {"3.3.8", "Audit Protection", Kind::Pass, "Audit records are kept by the ledger, out of reach of the nodes that send them."},
    {"3.3.9", "Audit Management", Kind::Pass, "Only the ledger service manages its audit trail; nodes can append but not change it."},
    // 3.4 Configuration Management
    {"3.4.1", "System Baselining", Kind::Pass, "Each image is defined by a signed manifest listing every file with its SHA-256 digest."},
    {"3.4.2", "Security Configuration Enforcement", Kind::Pass, "Capabilities, seccomp, Landlock and resource limits come from the signed manifest."},
    {"3.4.3", "System Change Management", Kind::Pass, "Any change to an image yields a new manifest that must be signed and attested again."},
    {"3.4.4", "Security Impact Analysis", Kind::Pass, "CVE scans and pre-flight checks run against every new image before it is deployed."},
    {"3.4.5", "Access Restrictions for Change", Kind::Pass, "The root filesystem is built from read-only CAS blobs and re-verified before each start."},
    {"3.4.6", "Least Functionality", Kind::Pass, "Landlock policies restrict each container to the paths its workload needs."},
    {"3.4.7", "Nonessential Functionality", Kind::Pass, "Device access, capabilities and system calls not declared by the image are denied."},
    {"3.4.8", "Application Execution Policy", Kind::Pass, "Only signed images admitted by the trust policy can be executed."},
    {"3.4.9", "User-Installed Software", Kind::Pass, "Container root filesystems are verified against their manifest, so installed software is detected."},
    // 3.5 Identification and Authentication
    {"3.5.1", "Identification", Kind::Pass, "Images are identified by manifest ID and content digest, signers by certificate identity."},
    {"3.5.2", "Authentication", Kind::Pass, "Manifest signatures are verified against trusted keys or Fulcio certificates before admission."},
    {"3.5.3", "Multifactor Authentication", Kind::Manual, "Requires the organization's identity provider to enforce multifactor login for operators."},
    {"3.5.4", "Replay-Resistant Authentication", Kind::Pass, "Signatures bind the manifest's digest and carry transparency-log and time-stamp evidence."},
    {"3.5.5", "Identifier Reuse", Kind::Pass, "Content digests cannot be reused for different content."},
    {"3.5.6", "Identifier Handling", Kind::Organizational, "disabling inactive identifiers is done in the organization's identity system."},
    {"3.5.7", "Password Complexity", Kind::Organizational, "the runtime uses keys and certificates, not passwords."},
    {"3.5.8", "Password Reuse", Kind::Organizational, "the runtime uses keys and certificates, not passwords."},
    {"3.5.9", "Temporary Passwords", Kind::Organizational, "the runtime issues no passwords."},
    {"3.5.10", "Cryptographically-Protected Passwords", Kind::Pass, "Secrets are stored only in X25519 and XChaCha20-Poly1305 envelopes."},
    {"3.5.11", "Obscure Feedback", Kind::Pass, "Secret values are never echoed in command output or logs."},
    // 3.6 Incident Response
    {"3.6.1", "Incident Handling", Kind::Manual, "Requires an incident response plan maintained by the organization."},
    {"3.6.2", "Incident Reporting", Kind::Pass, "Blocked deployments and verification failures are recorded in the ledger for reporting."},
    {"3.6.3", "Incident Response Testing", Kind::Organizational, "exercises of the incident response plan are run by the organization."},
    // 3.7 Maintenance
    {"3.7.1", "Perform Maintenance", Kind::Pass, "Images are replaced by new signed versions rather than patched in place."},
    {"3.7.2", "System Maintenance Control", Kind::Pass, "Maintenance actions go through the lifecycle commands, which are recorded in the audit trail."},
    {"3.7.3", "Equipment Sanitization", Kind::Organizational, "sanitization of equipment removed for maintenance is a physical process."},
    {"3.7.4", "Media Inspection", Kind::Pass, "Every blob is checked against its digest before it enters the CAS."},
    {"3.7.5", "Nonlocal Maintenance", Kind::Manual, "Requires the organization to authorize and monitor remote maintenance sessions."},
    {"3.7.6", "Maintenance Personnel", Kind::Organizational, "supervision of maintenance personnel is an organizational duty."},
    // 3.8 Media Protection
    {"3.8.1", "Media Protection", Kind::Pass, "CAS blobs are read-only and secrets are kept encrypted at rest."},
    {"3.8.2", "Media Access", Kind::Pass, "The secret store and the CAS are accessible to root only."},
    {"3.8.3", "Media Disposal", Kind::Pass, "Unreferenced blobs are removed by CAS cleanup and secrets are deleted with their envelopes."},
    {"3.8.4", "Media Markings", Kind::Pass, "Compliance labels carry the CUI category and data classification of each image."},
    {"3.8.5", "Media Accountability", Kind::Pass, "Every blob is tracked by its digest in the manifests that name it."},
    {"3.8.6", "Portable Storage Encryption", Kind::Pass, "Secrets leave the node only as encrypted envelopes."},
    {"3.8.7", "Removable Media", Kind::Organizational, "the use of removable media is governed by host policy, not the runtime."},
    {"3.8.8", "Shared Media", Kind::Organizational, "portable storage without an owner is governed by host policy."},
    {"3.8.9", "Protect Backups", Kind::Pass, "Volume snapshots keep their copy-on-write layers under the node's protected directories."},
    // 3.9 Personnel Security
    {"3.9.1", "Screen Individuals", Kind::Organizational, "personnel screening is done by human resources."},
    {"3.9.2", "Personnel Actions", Kind::Organizational, "access revocation on personnel actions is an organizational process."},
    // 3.10 Physical Protection
    {"3.10.1", "Limit Physical Access", Kind::Organizational, "physical access to systems is controlled by facility security."},
    {"3.10.2", "Monitor Facility", Kind::Organizational, "facility monitoring is done by physical security."},
    {"3.10.3", "Escort Visitors", Kind::Organizational, "visitor escort is a facility procedure."},
    {"3.10.4", "Physical Access Logs", Kind::Organizational, "physical access logs are kept by facility security."},
    {"3.10.5", "Manage Physical Access", Kind::Organizational, "keys, locks and card readers are managed by facility security."},
    {"3.10.6", "Alternative Work Sites", Kind::Organizational, "safeguards at alternative work sites are set by the organization."},
    // 3.11 Risk Assessment
    {"3.11.1", "Risk Assessments", Kind::Pass, "Each image's CVE exposure and attestation status are assessed before deployment."},
    {"3.11.2", "Vulnerability Scan", Kind::Pass, "The ledger holds a CVE scan for every image and pre-flight checks read it."},
    {"3.11.3", "Vulnerability Remediation", Kind::Pass, "Pre-flight blocking keeps images with critical CVEs from being deployed."},
    // 3.12 Security Assessment
    {"3.12.1", "Security Control Assessment", Kind::Pass, "Compliance reports assess every image against the enabled frameworks."},
    {"3.12.2", "Plan of Action", Kind::Manual, "Requires a plan of action and milestones kept by the organization."},
    {"3.12.3", "Security Control Monitoring", Kind::Pass, "Compliance status is tracked continuously in the ledger for every workload."},
    {"3.12.4", "System Security Plan", Kind::Organizational, "the system security plan is a document maintained by the organization."},
    // 3.13 System and Communications Protection
    {"3.13.1", "Boundary Protection", Kind::Pass, "Containers are isolated in their own namespaces behind managed bridges."},
    {"3.13.2", "Security Engineering", Kind::Pass, "Defence in depth: signatures, attestation, Landlock, seccomp and capability dropping."},
    {"3.13.3", "Role Separation", Kind::Pass, "User functions in containers are separated from node management by namespaces."},
    {"3.13.4", "Shared Resource Control", Kind::Pass, "Each container has its own cgroup, root filesystem and private mounts."},
    {"3.13.5", "Public-Access System Separation", Kind::Pass, "Publicly reachable workloads run on separate bridges from internal ones."},
    {"3.13.6", "Network Communication by Exception", Kind::Pass, "Containers reach only the networks their bridges allow."},
    {"3.13.7", "Split Tunneling", Kind::Pass, "Containers have no direct route around the node's managed bridges."},
    {"3.13.8", "Data in Transit", Kind::Pass, "Manifests, blobs and ledger requests travel over TLS and blobs are checked by digest."},
    {"3.13.9", "Connections Termination", Kind::Pass, "Every ledger request has a whole-request time limit."},
    {"3.13.10", "Key Management", Kind::Pass, "Trusted keys and certificate identities are set in the node's trust policy."},
    {"3.13.11", "CUI Encryption", Kind::Pass, "FIPS mode restricts cryptography to the validated provider's algorithms."},
    {"3.13.12", "Collaborative Device Control", Kind::Organizational, "cameras and microphones are managed on user workstations."},
    {"3.13.13", "Mobile Code", Kind::Pass, "Only signed image content can execute inside containers."},
    {"3.13.14", "Voice over Internet Protocol", Kind::Organizational, "VoIP technologies are managed by the organization's network services."},
    {"3.13.15", "Communications Authenticity", Kind::Pass, "TLS certificate validation and manifest signatures authenticate every peer and artifact."},
    {"3.13.16", "Data at Rest", Kind::Pass, "Secrets are encrypted at rest and CAS blobs are integrity-protected by their digests."},
    // 3.14 System and Information Integrity
    {"3.14.1", "Flaw Remediation", Kind::Pass, "CVE scanning identifies flaws and pre-flight blocking keeps unpatched images out."},
    {"3.14.2", "Malicious Code Protection", Kind::Pass, "CAS integrity checks and root filesystem verification detect tampered content."},
    {"3.14.3", "Security Alerts & Advisories", Kind::Manual, "Requires the organization to follow security advisories and act on them."},
    {"3.14.4", "Update Malicious Code Protection", Kind::Pass, "The ledger's CVE data is refreshed by its scanners and read at each pre-flight check."},
    {"3.14.5", "System & File Scanning", Kind::Pass, "Every file of a root filesystem is checked against its manifest digest before start."},
    {"3.14.6", "Monitor Communications for Attacks", Kind::Pass, "Verification failures and blocked deployments are logged and recorded in the ledger."},
    {"3.14.7", "Identify Unauthorized Use", Kind::Pass, "The audit trail shows every deployment by node, image and actor."},
};
// clang-format on

}  // namespace

// Returns one Requirement per table row, 110 in all. The caller owns the result, and repeated
// calls give equal vectors.
std::vector<Requirement> NIST800171Controls() {
  std::vector<Requirement> out;
  // Reserves the exact row count so that the push_backs below never reallocate.
  out.reserve(std::size(k_controls));
  // Rows are walked in order, so the report lists the controls exactly as the table does, family
  // by family.
  for (const Control& control : k_controls) {
    Requirement requirement;
    // Converting from string_view copies the text, so the requirements do not point back into the
    // table.
    requirement.ID = control.id;
    requirement.Name = control.name;
    // There is no default case. A Kind without a case here would leave Status and Evidence empty
    // and Automated false, so ScoreFromRequirements would count it as neither automated nor
    // passing.
    switch (control.kind) {
      // The automated checks: 71 rows, each marked pass with its evidence as written.
      case Kind::Pass:
        requirement.Status = "pass";
        requirement.Automated = true;
        requirement.Evidence = control.evidence;
        break;
      // Not automated, and the evidence gets the common opening. ScoreFromRequirements still
      // counts "n/a" as passing, so these 33 rows do not lower the score.
      case Kind::Organizational:
        requirement.Status = "n/a";
        requirement.Evidence = std::string(k_organizational) + std::string(control.evidence);
        break;
      // Neither automated nor passing. These 6 rows are the only ones that keep the NIST framework
      // from being compliant.
      case Kind::Manual:
        requirement.Status = "manual";
        requirement.Evidence = control.evidence;
        break;
    }
    // Moved in so that the four strings are not copied a second time.
    out.push_back(std::move(requirement));
  }
  return out;
}

// Recomputes TotalChecks, AutoChecks, ManualChecks, Score and Compliant from
// framework.Requirements, overwriting any earlier values and leaving the other fields untouched.
// It must be called again after the requirements change.
void ScoreFromRequirements(FrameworkReport& framework) {
  int64_t automated = 0;
  int64_t passing = 0;
  for (const Requirement& requirement : framework.Requirements) {
    // The two counts are independent: an automated requirement can fail, and an "n/a" one passes
    // without being automated.
    if (requirement.Automated) ++automated;
    // Only these exact lower-case texts count as passing. "manual", "fail" and any other status
    // lower the score.
    if (requirement.Status == "pass" || requirement.Status == "n/a") ++passing;
  }
  const auto total = static_cast<int64_t>(framework.Requirements.size());
  framework.TotalChecks = total;
  framework.AutoChecks = automated;
  // Every requirement that is not automated counts here, including the "n/a" ones. For the NIST
  // table that is 110 − 71 = 39, not just the 6 manual controls.
  framework.ManualChecks = total - automated;
  // The percentage of requirements passing, or 0 for an empty list so there is no division by
  // zero. For the NIST table: 104 / 110 × 100 ≈ 94.55.
  framework.Score =
      total == 0 ? 0 : static_cast<double>(passing) / static_cast<double>(total) * 100;
  // True only when every requirement passes. With an empty list, 0 equals 0, so the framework is
  // compliant with a score of 0.
  framework.Compliant = passing == total;
}

// Builds the complete NIST 800-171 entry: a fixed name and version, the 110 requirements, and
// AutoChecks 71, ManualChecks 39, TotalChecks 110, Score about 94.55 and Compliant false.
FrameworkReport NIST800171FrameworkReport() {
  FrameworkReport framework;
  framework.Name = "NIST 800-171";
  framework.Version = "r2";
  framework.Requirements = NIST800171Controls();
  // Must come after the requirements are assigned, because it reads them to fill the counters.
  ScoreFromRequirements(framework);
  return framework;
}

}  // namespace tessaline::report
