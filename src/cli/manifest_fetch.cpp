/*
 * Downloads one manifest over HTTP, through the caller's client or a new one, and turns the status
 * into either the body or a fixed error. The response and body callbacks share `status`, `limit`
 * and `body` with fetchManifest. They end a transfer early by returning an error tagged
 * k_enough_read, which fetchManifest treats as success before reading the status. IsJSONObject
 * checks the body of a 200 answer.
 */
#include "cli/manifest_fetch.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "json/reader.hpp"

namespace tessaline::cli {
namespace {

// Stops a transfer once the bytes wanted have arrived; not a failure of the request.
const util::ErrorIdentity k_enough_read{"enough of the body read"};

// Per-request time limit for the client that the two-argument overload builds.
constexpr auto k_request_limit = std::chrono::seconds(30);

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool IsJSONObject(std::string_view data) {
  size_t first = 0;
  while (first < data.size() && is_json_space(data[first])) ++first;
  // Cheap early rejection of empty input, arrays and scalars before the full well-formedness
  // check.
  if (first == data.size() || data[first] != '{') return false;
  // Validated without building a tree; iteratively, so deep nesting costs heap, not stack.
  return json::IsWellFormed(data);
}

util::Result<std::string> fetchManifest(const std::string& url, const std::string& token,
                                        http::HttpClient& client) {
  if (url.empty()) {
    // Fails before any client call, so an empty URL never reaches the network.
    return util::Fail(util::Wrap(util::Errorf("empty URL"), "failed to create request"));
  }
  http::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "Tessaline/1.0"}, {"Accept", "application/json"}};
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});

  int status = 0;
  size_t limit = k_max_manifest_bytes;
  std::string body;
  http::HttpResponseHandler handler;
  handler.on_response = [&](const http::HttpResponse& head) -> util::Result<void> {
    status = head.status;
    // Lowered before any body chunk arrives, so an error answer keeps at most 1024 bytes.
    if (status != 200) limit = k_max_error_body_bytes;
    // The answers with fixed messages need no body at all.
    if (status == 401 || status == 403 || status == 404) {
      return util::Fail(util::Errorf("body not needed").with_identity(k_enough_read));
    }
    return {};
  };
  handler.on_body = [&](std::string_view chunk) -> util::Result<void> {
    // Cannot underflow, because each append stops at the limit; with limit 1024, 1000 bytes held
    // and a 50-byte chunk, 24 bytes are appended and the transfer stops.
    const size_t room = limit - body.size();
    if (chunk.size() >= room) {
      body.append(chunk.substr(0, room));
      // A chunk that exactly fills the room lets the transfer continue; the next non-empty chunk
      // finds no room and stops it.
      if (chunk.size() > room) {
        return util::Fail(util::Errorf("body limit reached").with_identity(k_enough_read));
      }
      return {};
    }
    body.append(chunk);
    return {};
  };

  auto sent = client.send(request, handler);
  // Early stops fall through to the status switch with whatever part of the body was kept.
  if (!sent && !util::Is(sent.error(), k_enough_read)) {
    // A failure after the status line arrived is a failure to read the body.
    if (status != 0) return util::Fail(util::Wrap(sent.error(), "failed to read response"));
    return util::Fail(util::Wrap(sent.error(), "request failed"));
  }

  switch (status) {
    case 200:
      // A 200 body that was cut at the limit fails here as not valid JSON.
      if (!IsJSONObject(body)) return util::Failf("invalid manifest format: not valid JSON");
      return body;
    case 401:
      return util::Failf("authentication required - use --private --token <token>");
    case 403:
      return util::Failf("access denied - check your auth token");
    case 404:
      return util::Failf("image not found (HTTP 404)");
    default:
      // The body here is at most 1024 bytes and may be empty.
      return util::Failf("HTTP {}: {}", status, body);
  }
}

util::Result<std::string> fetchManifest(const std::string& url, const std::string& token) {
  http::HttpClientOptions client_options;
  client_options.timeout = k_request_limit;
  // A new client for each call, so connections are not reused between calls.
  http::HttpClient client(std::move(client_options));
  return fetchManifest(url, token, client);
}

}  // namespace tessaline::cli
