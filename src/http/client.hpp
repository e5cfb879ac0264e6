// An HTTP/1.1 client (Boost.Beast over Boost.Asio, TLS through OpenSSL). A client keeps its
// connections open between requests, one per server, so consecutive requests to the same server
// reuse one connection. Every request is bounded by one overall time limit covering the
// connection, the headers and the whole body. Proxies are taken from the environment
// (http_proxy, https_proxy, no_proxy, see proxy.hpp) unless the options name them. A client
// is not safe for use by several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/proxy.hpp"
#include "util/error.hpp"

namespace tessaline::http {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The value of the first header called `name`, compared without regard to letter case.
std::optional<std::string_view> FindHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent as the request body when present (any method).
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  // Headers of the final response (after redirects), in the order received.
  HttpHeaders headers;
  // Filled only by the collecting calls (get, post_json); empty after send.
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const {
    return FindHeader(headers, name);
  }
};

// Receives a response while it arrives. `on_response` is called once with the status and headers
// of the final response, before its first body byte (or at the end when it has no body);
// `on_body` is called for every piece of the body, in order. An error returned by either stops the
// transfer, and send returns that error unchanged. Either may be left empty.
struct HttpResponseHandler {
  std::function<util::Result<void>(const HttpResponse& head)> on_response;
  std::function<util::Result<void>(std::string_view chunk)> on_body;
};

struct HttpClientOptions {
  // Overall limit of one request: connection, headers and the whole body. Zero means no limit.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  // Follow up to 10 redirects (to http and https addresses only). The Authorization header and
  // the credentials of the address are sent only as long as scheme, host and port stay the same.
  bool follow_redirects = true;
  // File of trusted CA certificates (PEM) for https; empty means the system's store.
  std::string ca_file;
  // Proxies; when absent they are read from the environment at each request.
  std::optional<ProxySettings> proxy;
  // Largest response head (status line and headers) accepted.
  size_t max_response_head = 64 * 1024;
};

// Carried by the error of a request that ran out of its time limit.
extern const util::ErrorIdentity ErrHttpTimeout;

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and streams the response into `handler`. Returns the status and headers of
  // the final response; any status is a success here, judging it is the caller's business.
  // Transport failures read like `GET "http://host/x": connection refused` (a password in the URL
  // shows as "***").
  util::Result<HttpResponse> send(const HttpRequest& request, const HttpResponseHandler& handler);

  // GET with the response body collected into HttpResponse::body. A body longer than `max_body`
  // bytes stops the transfer with an error.
  util::Result<HttpResponse> get(const std::string& url, const HttpHeaders& headers,
                                 size_t max_body);

  // POST of a JSON body (Content-Type application/json unless `headers` name one), with the
  // response body collected as in get.
  util::Result<HttpResponse> post_json(const std::string& url, const HttpHeaders& headers,
                                       std::string_view json, size_t max_body);

  std::chrono::milliseconds timeout() const { return m_options.timeout; }
  void set_timeout(std::chrono::milliseconds timeout) { m_options.timeout = timeout; }
  const HttpClientOptions& options() const { return m_options; }

 private:
  struct Handle;
  HttpClientOptions m_options;
  std::unique_ptr<Handle> m_handle;
};

inline HttpClient NewHTTPClient(HttpClientOptions options = {}) {
  return HttpClient(std::move(options));
}

// `url` with the password of its user information, if any, replaced by "***"
// ("https://user:***@host/x"), as it appears in error messages.
std::string RedactURL(std::string_view url);

// A response head (status line, header lines, empty line) read by the client's own parser with
// its limit of `max_bytes`: the status and the headers in the order received. Whatever follows
// the head is ignored. A head that is incomplete, malformed or too large is an error. Exposed for
// testing.
util::Result<HttpResponse> ParseResponseHead(std::string_view bytes, size_t max_bytes);

}  // namespace tessaline::http
