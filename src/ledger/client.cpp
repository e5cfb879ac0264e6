/*
 * Turns each ledger operation into one HTTP request on a single shared http::HttpClient, then
 * turns the answer back into a result. A public method builds its path, escaping the digest with
 * DigestSegment or the filter with DeploymentsPath, and calls request, which adds the headers and
 * takes m_lock. send_request streams the answer into an Answer and stops as soon as the chosen
 * Reading needs nothing more. decode_one and decode_list then map 200 and 201 to a decoded record,
 * 404 to none and any other status to an error carrying the kept body. Because m_lock is held for
 * the whole transfer, concurrent callers wait for one another.
 */
#include "ledger/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "http/url_escape.hpp"
#include "ledger/wire_json.hpp"
#include "util/quote.hpp"
#include "util/time.hpp"

namespace tessaline::ledger {

namespace {

// The most of an error answer's body that goes into the error text.
constexpr size_t k_error_body_limit = 1024;

// Returned by the response handler to end a transfer once it has read what it needs.
const util::ErrorIdentity k_enough_read{"ledger answer read far enough"};

using Reading = HTTPClient::Reading;

// A timeout of zero or less means k_default_ledger_timeout. Any other timeout is rounded up to
// whole milliseconds, so a positive timeout never becomes zero: 1 ns gives 1 ms, and 1500 µs gives
// 2 ms.
std::chrono::milliseconds client_timeout(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return k_default_ledger_timeout;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
  return ms;
}

http::HttpClientOptions http_options(std::chrono::nanoseconds timeout) {
  http::HttpClientOptions options;
  options.timeout = client_timeout(timeout);
  // A redirect would carry the bearer token to wherever it points; the ledger's API answers in
  // place, so a redirect is reported as the status it is.
  options.follow_redirects = false;
  return options;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool is_success(int status) { return status == 200 || status == 201; }

// The body is whatever send_request kept, which for these statuses is at most k_error_body_limit
// bytes.
util::Error http_status_error(const HTTPClient::Answer& answer) {
  return util::Errorf("HTTP {}: {}", answer.status, answer.body);
}

// Transport errors pass through unchanged. 200 and 201 decode the body as one T, 404 gives an
// empty optional rather than an error, and any other status becomes "HTTP <status>: <body>". Under
// Reading::Decode the body of a 404 is never read, so nothing is decoded for it.
template <class T>
util::Result<std::optional<T>> decode_one(util::Result<HTTPClient::Answer> answer) {
  if (!answer) return util::Fail(std::move(answer).error());
  if (is_success(answer->status)) {
    auto decoded = DecodeObject<T>(answer->body);
    if (!decoded) return util::Fail(util::Wrap(std::move(decoded).error(), "decode response"));
    return std::optional<T>(std::move(*decoded));
  }
  if (answer->status == 404) return std::optional<T>();
  return util::Fail(http_status_error(*answer));
}

// Same mapping as decode_one, but for a list: 404 gives an empty vector, so "not found" and "no
// entries" look alike to the caller.
template <class T>
util::Result<std::vector<T>> decode_list(util::Result<HTTPClient::Answer> answer) {
  if (!answer) return util::Fail(std::move(answer).error());
  if (is_success(answer->status)) {
    auto decoded = DecodeList<T>(answer->body);
    if (!decoded) return util::Fail(util::Wrap(std::move(decoded).error(), "decode response"));
    return std::move(*decoded);
  }
  if (answer->status == 404) return std::vector<T>();
  return util::Fail(http_status_error(*answer));
}

}  // namespace

HTTPClient::HTTPClient(std::string base_url, std::string token, std::chrono::nanoseconds timeout)
    : m_base_url(without_trailing_slashes(std::move(base_url))),
      m_token(std::move(token)),
      m_http(http_options(timeout)) {}

std::unique_ptr<HTTPClient> NewHTTPClient(std::string base_url, std::string token,
                                          std::chrono::nanoseconds timeout) {
  return std::make_unique<HTTPClient>(std::move(base_url), std::move(token), timeout);
}

std::chrono::milliseconds HTTPClient::timeout() const { return m_http.timeout(); }

// Rejects the three values that would not stay a single path segment once the path is resolved;
// any other value is passed to PathEscape. The check runs before escaping, so it sees the raw
// digest.
util::Result<std::string> DigestSegment(std::string_view digest) {
  if (digest.empty() || digest == "." || digest == "..") {
    return util::Failf("invalid image digest {}", util::Quote(digest));
  }
  return http::PathEscape(digest);
}

// Only keys that are set get added: a zero Since, an empty Action or NodeID and a Limit of 0 or
// less are left out. The keys come out sorted (action, limit, node, since) because std::map
// iterates in key order, whatever order they were inserted in.
std::string DeploymentsPath(const DeploymentFilter& filter) {
  std::map<std::string, std::string> query;
  if (!filter.Since.is_zero()) query["since"] = util::FormatRFC3339(filter.Since);
  if (!filter.Action.empty()) query["action"] = filter.Action;
  if (!filter.NodeID.empty()) query["node"] = filter.NodeID;
  if (filter.Limit > 0) query["limit"] = std::to_string(filter.Limit);
  std::string path = "/v1/deployments";
  if (!query.empty()) {
    path += '?';
    path += http::EncodeQuery(query);
  }
  return path;
}

namespace {

// Streams one request into an Answer. An error tagged k_enough_read stops the transfer early once
// the Reading needs nothing more, and that tagged error is then treated as success. limit caps the
// kept body: k_max_ledger_answer for 200 and 201, k_error_body_limit otherwise. An oversized
// success answer is an error, while an oversized error answer is cut to the limit, because only
// its start goes into the error text.
util::Result<HTTPClient::Answer> send_request(http::HttpClient& http, http::HttpRequest request,
                                              Reading reading) {
  HTTPClient::Answer answer;
  size_t limit = 0;
  http::HttpResponseHandler handler;
  // Runs once the status line and headers are in. It stops before any body for Reading::Nothing,
  // for a 404 under Reading::Decode (decode_one and decode_list need only the status), and for a
  // success under Reading::StatusOnly.
  handler.on_response = [&](const http::HttpResponse& head) -> util::Result<void> {
    answer.status = head.status;
    if (reading == Reading::Nothing || (reading == Reading::Decode && head.status == 404) ||
        (reading == Reading::StatusOnly && is_success(head.status))) {
      return util::Fail(util::Error("enough").with_identity(k_enough_read));
    }
    limit = is_success(head.status) ? k_max_ledger_answer : k_error_body_limit;
    return {};
  };
  handler.on_body = [&](std::string_view chunk) -> util::Result<void> {
    // body never grows past limit, so this subtraction cannot wrap. Example: a 500 answer whose
    // 3000-byte body arrives in one chunk has room 1024, keeps its first 1024 bytes and stops.
    size_t room = limit - answer.body.size();
    if (chunk.size() <= room) {
      answer.body.append(chunk);
      return {};
    }
    // A decoded answer must be whole, so a success answer past k_max_ledger_answer fails with the
    // redacted URL rather than being cut short.
    if (is_success(answer.status)) {
      return util::Failf("{} {}: answer is larger than {} bytes", request.method,
                         util::Quote(http::RedactURL(request.url)), k_max_ledger_answer);
    }
    answer.body.append(chunk.substr(0, room));
    return util::Fail(util::Error("enough").with_identity(k_enough_read));
  };
  auto sent = http.send(request, handler);
  if (!sent) {
    // The early stop shows up as a failed send; the handlers have already filled in the status and
    // body.
    if (util::Is(sent.error(), k_enough_read)) return answer;
    return util::Fail(std::move(sent).error());
  }
  answer.status = sent->status;
  return answer;
}

}  // namespace

// path must begin with "/" because it is appended directly to the base URL, whose trailing slashes
// were stripped.
util::Result<HTTPClient::Answer> HTTPClient::request(std::string_view method,
                                                     const std::string& path,
                                                     const std::optional<std::string>& body,
                                                     Reading reading) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = m_base_url + path;
  request.headers.push_back({"User-Agent", "Tessaline/1.0"});
  request.headers.push_back({"Accept", "application/json"});
  if (body) request.headers.push_back({"Content-Type", "application/json"});
  if (!m_token.empty()) request.headers.push_back({"Authorization", "Bearer " + m_token});
  request.body = body;
  // The lock covers the whole send, so m_http handles one request at a time and a slow answer
  // holds up every other caller until its timeout.
  std::lock_guard lock(m_lock);
  return send_request(m_http, std::move(request), reading);
}

// Reads no body at all; any status other than 200, including 201, counts as unhealthy.
util::Result<void> HTTPClient::Ping() {
  auto answer = request("GET", "/v1/health", std::nullopt, Reading::Nothing);
  if (!answer) return util::Fail(util::Wrap(std::move(answer).error(), "ledger unreachable"));
  if (answer->status != 200) return util::Failf("ledger unhealthy: HTTP {}", answer->status);
  return {};
}

util::Result<std::optional<Attestation>> HTTPClient::GetAttestation(std::string_view digest) {
  // An invalid digest fails here, before any request is sent.
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_one<Attestation>(request("GET", "/v1/attestations/" + segment, std::nullopt));
}

util::Result<std::vector<Attestation>> HTTPClient::ListAttestations(std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_list<Attestation>(
      request("GET", "/v1/attestations/" + segment + "/list", std::nullopt));
}

util::Result<std::optional<VerifyResult>> HTTPClient::VerifyAttestation(std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  // Sent as a POST without a body, so no Content-Type header goes out.
  return decode_one<VerifyResult>(
      request("POST", "/v1/attestations/" + segment + "/verify", std::nullopt));
}

util::Result<std::optional<CVEReport>> HTTPClient::GetCVEStatus(std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_one<CVEReport>(request("GET", "/v1/cves/" + segment, std::nullopt));
}

util::Result<std::optional<SBOM>> HTTPClient::GetSBOM(std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_one<SBOM>(request("GET", "/v1/sboms/" + segment, std::nullopt));
}

util::Result<std::optional<ComplianceStatus>> HTTPClient::GetComplianceStatus(
    std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_one<ComplianceStatus>(request("GET", "/v1/compliance/" + segment, std::nullopt));
}

util::Result<std::optional<Provenance>> HTTPClient::GetProvenance(std::string_view digest) {
  TRY_ASSIGN(std::string segment, DigestSegment(digest));
  return decode_one<Provenance>(request("GET", "/v1/provenance/graph/" + segment, std::nullopt));
}

// A failure to encode the event is caught and returned as "marshal event: ..." instead of
// propagating as an exception. StatusOnly means a success body is never read, and for other
// statuses the error carries at most the first 1024 bytes of the body.
util::Result<void> HTTPClient::RecordDeployment(const DeploymentEvent& event) {
  std::string body;
  try {
    body = EncodeJSON(event);
  } catch (const std::exception& e) {
    return util::Failf("marshal event: {}", e.what());
  }
  TRY_ASSIGN(Answer answer, request("POST", "/v1/deployments", body, Reading::StatusOnly));
  if (is_success(answer.status)) return {};
  return util::Failf("record deployment: HTTP {}: {}", answer.status, answer.body);
}

util::Result<std::vector<DeploymentEvent>> HTTPClient::ListDeployments(
    const DeploymentFilter& filter) {
  return decode_list<DeploymentEvent>(request("GET", DeploymentsPath(filter), std::nullopt));
}

util::Result<std::vector<DeploymentEvent>> HTTPClient::SearchDeploymentsByCVE(
    std::string_view cve_id) {
  // The CVE id is query-escaped because it is placed directly after "?cve=".
  return decode_list<DeploymentEvent>(
      request("GET", "/v1/deployments/search?cve=" + http::QueryEscape(cve_id), std::nullopt));
}

util::Result<std::vector<WorkloadStatus>> HTTPClient::ListWorkloads() {
  return decode_list<WorkloadStatus>(request("GET", "/v1/workloads", std::nullopt));
}

}  // namespace tessaline::ledger
