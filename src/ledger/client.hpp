// The node's side of the ledger service: the operations it asks for (Client) and their one
// implementation over HTTP (HTTPClient).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.hpp"
#include "ledger/wire_types.hpp"
#include "util/error.hpp"

namespace tessaline::ledger {

// Every lookup answers "none" (an empty optional, no error) when the ledger holds nothing for the
// image; list lookups answer an empty list then. Errors are transport failures, statuses other
// than 200, 201 and 404 ("HTTP 500: <first 1024 bytes of the body>") and answers that do not
// decode ("decode response: ...").
class Client {
 public:
  virtual ~Client() = default;

  // Succeeds only when the ledger answers 200. Errors: "ledger unreachable: <cause>",
  // "ledger unhealthy: HTTP <status>".
  virtual util::Result<void> Ping() = 0;
  virtual util::Result<std::optional<Attestation>> GetAttestation(std::string_view digest) = 0;
  virtual util::Result<std::vector<Attestation>> ListAttestations(std::string_view digest) = 0;
  virtual util::Result<std::optional<VerifyResult>> VerifyAttestation(std::string_view digest) = 0;
  virtual util::Result<std::optional<CVEReport>> GetCVEStatus(std::string_view digest) = 0;
  virtual util::Result<std::optional<SBOM>> GetSBOM(std::string_view digest) = 0;
  virtual util::Result<std::optional<ComplianceStatus>> GetComplianceStatus(
      std::string_view digest) = 0;
  virtual util::Result<std::optional<Provenance>> GetProvenance(std::string_view digest) = 0;
  // Succeeds on 200 or 201. A transport failure is returned as it is; another status gives
  // "record deployment: HTTP <status>: <first 1024 bytes of the body>".
  virtual util::Result<void> RecordDeployment(const DeploymentEvent& event) = 0;
  virtual util::Result<std::vector<DeploymentEvent>> ListDeployments(
      const DeploymentFilter& filter) = 0;
  virtual util::Result<std::vector<DeploymentEvent>> SearchDeploymentsByCVE(
      std::string_view cve_id) = 0;
  virtual util::Result<std::vector<WorkloadStatus>> ListWorkloads() = 0;
};

// The whole-request time limit a zero timeout stands for.
inline constexpr std::chrono::seconds k_default_ledger_timeout{10};
// Answers longer than this are refused rather than held in memory.
inline constexpr size_t k_max_ledger_answer = 32 * 1024 * 1024;

// Requests go to the base URL followed by the path, with "User-Agent: Tessaline/1.0",
// "Accept: application/json", "Content-Type: application/json" when a body is sent and
// "Authorization: Bearer <token>" when the token is not empty; no retries, no redirects, no
// cookies. An image digest goes into the path as one escaped segment. Safe to call from several
// threads (requests are made one at a time).
class HTTPClient final : public Client {
 public:
  HTTPClient(std::string base_url, std::string token, std::chrono::nanoseconds timeout);

  util::Result<void> Ping() override;
  util::Result<std::optional<Attestation>> GetAttestation(std::string_view digest) override;
  util::Result<std::vector<Attestation>> ListAttestations(std::string_view digest) override;
  util::Result<std::optional<VerifyResult>> VerifyAttestation(std::string_view digest) override;
  util::Result<std::optional<CVEReport>> GetCVEStatus(std::string_view digest) override;
  util::Result<std::optional<SBOM>> GetSBOM(std::string_view digest) override;
  util::Result<std::optional<ComplianceStatus>> GetComplianceStatus(
      std::string_view digest) override;
  util::Result<std::optional<Provenance>> GetProvenance(std::string_view digest) override;
  util::Result<void> RecordDeployment(const DeploymentEvent& event) override;
  util::Result<std::vector<DeploymentEvent>> ListDeployments(
      const DeploymentFilter& filter) override;
  util::Result<std::vector<DeploymentEvent>> SearchDeploymentsByCVE(
      std::string_view cve_id) override;
  util::Result<std::vector<WorkloadStatus>> ListWorkloads() override;

  const std::string& base_url() const { return m_base_url; }
  std::chrono::milliseconds timeout() const;

  // What came back for one request: the status and the body as far as it was read (the whole
  // body for 200 and 201, at most 1024 bytes for other statuses, nothing for 404).
  struct Answer {
    int status = 0;
    std::string body;
  };
  // How much of an answer a request reads.
  enum class Reading {
    // The body of 200 and 201 (to decode), the first 1024 bytes of other statuses but 404.
    Decode,
    // Nothing of 200 and 201, the first 1024 bytes of other statuses.
    StatusOnly,
    // Nothing at all.
    Nothing,
  };

 private:
  util::Result<Answer> request(std::string_view method, const std::string& path,
                               const std::optional<std::string>& body,
                               Reading reading = Reading::Decode);

  std::string m_base_url;
  std::string m_token;
  std::mutex m_lock;
  http::HttpClient m_http;
};

std::unique_ptr<HTTPClient> NewHTTPClient(std::string base_url, std::string token,
                                          std::chrono::nanoseconds timeout);

// The path of GET /v1/deployments for `filter`: "/v1/deployments" alone when no key is set,
// otherwise "?" and the keys action, limit, node and since (in that order) with escaped values.
std::string DeploymentsPath(const DeploymentFilter& filter);

// `digest` escaped as one path segment. Refuses "", "." and "..", which would name another
// resource once the path is resolved.
util::Result<std::string> DigestSegment(std::string_view digest);

}  // namespace tessaline::ledger
