// The compliance report: what the generator fills and every renderer reads. Plain data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.hpp"

namespace tessaline::report {

inline constexpr std::string_view k_default_title = "Tess Platform Compliance Report";
inline constexpr std::string_view k_generated_by = "Tess Platform v1.0";
inline constexpr std::string_view k_demo_suffix = " (Demo Data)";

struct Requirement {
  std::string ID;
  std::string Name;
  // "pass", "fail", "manual" or "n/a".
  std::string Status;
  bool Automated = false;
  std::string Evidence;
  // May be empty.
  std::string Remediation;
  bool operator==(const Requirement&) const = default;
};

struct FrameworkReport {
  std::string Name;
  std::string Version;
  bool Compliant = false;
  // Percent.
  double Score = 0;
  int64_t AutoChecks = 0;
  int64_t ManualChecks = 0;
  int64_t TotalChecks = 0;
  std::vector<Requirement> Requirements;
  bool operator==(const FrameworkReport&) const = default;
};

struct CVESummary {
  int64_t Critical = 0;
  int64_t High = 0;
  int64_t Medium = 0;
  int64_t Low = 0;
  int64_t Total = 0;
  bool operator==(const CVESummary&) const = default;
};

struct ImageReport {
  std::string Digest;
  std::string Repository;
  std::string Tag;
  bool Attested = false;
  std::string TrustLevel;
  bool HasSBOM = false;
  bool FIPSEnabled = false;
  CVESummary CVEs;
  // Framework name to whether the image passed it.
  std::map<std::string, bool> Frameworks;
  bool operator==(const ImageReport&) const = default;
};

struct FIPSReport {
  bool Enabled = false;
  std::string ProviderPath;
  std::string CMVPCertificate;
  std::string Standard;
  std::string CryptoPolicy;
  std::vector<std::string> ValidatedAlgorithms;
  bool ProviderVerified = false;
  bool operator==(const FIPSReport&) const = default;
};

struct Recommendation {
  // "critical" or "high".
  std::string Priority;
  std::string Framework;
  // May be empty.
  std::string Requirement;
  std::string Action;
  bool operator==(const Recommendation&) const = default;
};

struct Report {
  std::string Title;
  util::Timestamp GeneratedAt;
  std::string GeneratedBy;
  int64_t TotalImages = 0;
  int64_t CompliantImages = 0;
  int64_t NonCompliantImages = 0;
  std::vector<FrameworkReport> Frameworks;
  std::vector<ImageReport> Images;
  report::CVESummary CVESummary;
  std::optional<FIPSReport> FIPS;
  std::vector<Recommendation> Recommendations;
  // True when the ledger could not be asked and the report holds the fixed demonstration data;
  // DemoReason then says why (the ledger's error).
  bool Demo = false;
  std::string DemoReason;
  // What generation noticed that the reader should be told (a filter that matched nothing), for
  // the command to show on standard error; no renderer writes them.
  std::vector<std::string> Warnings;

  // CompliantImages / TotalImages × 100; 0 without images.
  double ComplianceRate() const;
  // "COMPLIANT" (no non-compliant image and at least one image), "PARTIAL" (some compliant) or
  // "NON-COMPLIANT" (an empty report included).
  std::string_view OverallStatus() const;
  bool operator==(const Report&) const = default;
};

}  // namespace tessaline::report
