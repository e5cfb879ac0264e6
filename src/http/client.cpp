/*
 * An HTTP/1.1 client on Boost.Beast and OpenSSL that drives each asynchronous step to completion
 * on a single-threaded io_context. send validates the request and picks a route: direct,
 * absolute-form through a proxy, or a CONNECT tunnel. It then takes a pooled connection for that
 * route's key or opens one, and an Exchange writes the request and streams the response into the
 * caller's handler. Redirects loop inside send with a rewritten URL and method. One Deadline spans
 * resolution, connects, handshakes, redirects and reads, while Progress supplies the figures of
 * its time-out message.
 */
#include "http/client.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::http {

using util::Base64Encode;
using util::Error;
using util::Errorf;
using util::ErrorIdentity;
using util::Fail;
using util::Failf;
using util::Quote;
using util::Result;
using util::Wrap;

// Attached to every time-out error built here, so such errors can be matched apart from other
// failures.
const ErrorIdentity ErrHttpTimeout{"http request timed out"};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// With 10, ten redirects are followed and an eleventh redirect response makes send fail.
constexpr int k_max_redirects = 10;
// Body bytes handed to the handler at most at once.
constexpr size_t k_body_piece = 256 * 1024;
// A redirect's own body is read and dropped up to this size to keep the connection; a longer one
// costs the connection instead.
constexpr size_t k_max_drained_body = 64 * 1024;
// The pool holds at most this many idle connections, and keep evicts the oldest first.
constexpr size_t k_max_idle_connections = 4;
// The first read of a response takes up to this much: the head and, for a small body, all of it,
// in one system call.
constexpr size_t k_head_read = 64 * 1024;

std::string lower_first(std::string text) {
  if (!text.empty()) {
    // Only the first letter is lowered, turning a library message such as "Connection refused"
    // into "connection refused" for use after a colon.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Characters allowed in an HTTP token, such as a method or header name: letters, digits and the
// listed symbols. The unsigned char cast keeps isalnum defined for bytes above 127.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

Result<void> check_header(const HttpHeader& header) {
  bool name_ok = !header.name.empty();
  for (char c : header.name) name_ok = name_ok && is_token_char(c);
  if (!name_ok) return Failf("invalid header name {}", Quote(header.name));
  for (char c : header.value) {
    // CR, LF and NUL are refused because they could end the header line, or the whole head, inside
    // a value.
    if (c == '\r' || c == '\n' || c == '\0') {
      return Failf("invalid value of header {}", Quote(header.name));
    }
  }
  return {};
}

// "user:password" of an address's user information, for Basic credentials.
std::string basic_credentials(const HttpURL& url) {
  // The user information is percent-decoded before encoding, so "user%40x:pw" is sent as
  // "user@x:pw".
  return "Basic " + Base64Encode(PercentDecode(url.userinfo));
}

bool is_redirect(int status) {
  // Only these statuses are followed; 300 and 304, for example, reach the handler as final
  // responses.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponse head_of(const http::response_header<>& header) {
  HttpResponse head;
  head.status = static_cast<int>(header.result_int());
  for (const auto& field : header) {
    head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return head;
}

// The time limit of one request, redirects included.
struct Deadline {
  // start is taken once, when send builds the Deadline, so the limit counts across every redirect
  // and retry of that call.
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> end;

  explicit Deadline(std::chrono::milliseconds limit) {
    // A zero or negative limit means no deadline: end stays empty and arm sets no expiry.
    if (limit.count() > 0) end = start + limit;
  }
  void arm(beast::tcp_stream& stream) const {
    if (end) {
      // The same absolute end is re-armed before each operation, so time spent on earlier steps is
      // not given back.
      stream.expires_at(*end);
    } else {
      stream.expires_never();
    }
  }
  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }
};

// Body bytes of the final response, for the wording of a time-out.
struct Progress {
  uint64_t received = 0;
  // Set only from the final response's Content-Length. A chunked or close-delimited body leaves it
  // empty, and the message then omits "out of".
  std::optional<uint64_t> expected;
};

Error timed_out(const Deadline& deadline, const Progress& progress) {
  std::string text = fmt::format("operation timed out after {} milliseconds with {}",
                                 deadline.elapsed_ms(), progress.received);
  // For example: "operation timed out after 30012 milliseconds with 1024 out of 4096 bytes
  // received".
  if (progress.expected) text += fmt::format(" out of {}", *progress.expected);
  text += " bytes received";
  return Error(std::move(text)).with_identity(ErrHttpTimeout);
}

// A transport failure in words: the time-out, or `what` with the cause's text.
Error transport_error(std::string_view what, const error_code& ec, const Deadline& deadline,
                      const Progress& progress) {
  // Beast reports an expired stream timer as timeout; that case becomes the time-out error rather
  // than the library's text.
  if (ec == beast::error::timeout) return timed_out(deadline, progress);
  std::string text = lower_first(ec.message());
  int sys_errno = ec.category() == boost::system::system_category() ? ec.value() : 0;
  if (what.empty()) return Error(std::move(text), nullptr, sys_errno);
  return Error(fmt::format("{}: {}", what, text), nullptr, sys_errno);
}

// Runs one asynchronous operation to its end on `io`, which has nothing else to do; the stream's
// timer, armed before, ends it at the deadline.
template <typename Start>
error_code run_one(asio::io_context& io, Start&& start) {
  // would_block stands until the completion handler stores the real code.
  error_code result = asio::error::would_block;
  std::forward<Start>(start)([&result](error_code ec, auto&&...) { result = ec; });
  // restart is needed because the previous run left the context stopped; without it, run would
  // return at once without doing the work.
  io.restart();
  io.run();
  return result;
}

// The addresses of `host`. getaddrinfo cannot be interrupted, so with a deadline it runs on a
// thread of its own that is left behind if the deadline passes first.
Result<std::vector<tcp::endpoint>> resolve(const std::string& host, uint16_t port,
                                           const Deadline& deadline, const Progress& progress) {
  error_code ec;
  asio::ip::address literal = asio::ip::make_address(host, ec);
  // A literal IP address skips the lookup, and with it the deadline.
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};

  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    int status = 0;
    std::vector<tcp::endpoint> endpoints;
  };
  // Held in a shared_ptr so the state outlives this call when the worker thread is detached after
  // a time-out.
  auto lookup = std::make_shared<Lookup>();
  // host is copied into the lambda for the same reason: a detached worker must not refer to this
  // stack frame.
  auto work = [lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With AI_ADDRCONFIG, IPv4 addresses are returned only if the system has an IPv4 address
    // configured, and likewise for IPv6.
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<tcp::endpoint> endpoints;
    // Addresses are copied byte by byte into Asio types, keeping the IPv6 scope id that link-local
    // addresses need; other families are skipped.
    for (addrinfo* at = found; status == 0 && at != nullptr; at = at->ai_next) {
      if (at->ai_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(at->ai_addr);
        asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
        endpoints.emplace_back(asio::ip::address_v4(bytes), port);
      } else if (at->ai_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(at->ai_addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        endpoints.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id), port);
      }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    std::lock_guard lock(lookup->mutex);
    lookup->status = status;
    lookup->endpoints = std::move(endpoints);
    lookup->done = true;
    lookup->done_cv.notify_all();
  };
  if (!deadline.end) {
    work();
  } else {
    std::thread worker(work);
    std::unique_lock lock(lookup->mutex);
    // The predicate guards against spurious wake-ups; wait_until returns false only if the
    // deadline passes while done is still unset.
    if (!lookup->done_cv.wait_until(lock, *deadline.end, [&] { return lookup->done; })) {
      lock.unlock();
      // The thread runs on until getaddrinfo returns, then writes into lookup, which it co-owns.
      worker.detach();
      return Fail(timed_out(deadline, progress));
    }
    lock.unlock();
    worker.join();
  }
  if (lookup->status != 0) {
    return Failf("could not resolve host {}: {}", host, ::gai_strerror(lookup->status));
  }
  if (lookup->endpoints.empty()) return Failf("could not resolve host {}: no address", host);
  return std::move(lookup->endpoints);
}

// How a request reaches its server: directly, through an http proxy that is given the whole
// address, or through a tunnel the proxy opens with CONNECT.
struct Route {
  HttpURL target;
  std::optional<HttpURL> proxy;

  // HTTPS through a proxy is tunnelled, while plain HTTP through a proxy is sent to the proxy with
  // the full URL.
  bool tunnel() const { return proxy && target.is_https(); }
  bool absolute_form() const { return proxy && !target.is_https(); }
  // Requests with the same key can share a connection.
  std::string key() const {
    std::string key;
    // Proxy credentials are part of the key, so connections opened for different proxy users are
    // not shared.
    if (proxy) key = "proxy " + proxy->userinfo + "@" + proxy->host_and_port() + " ";
    // All plain-HTTP requests through one proxy share a key, because that proxy receives the full
    // address on any connection.
    if (absolute_form()) return key + "http";
    return key + target.scheme + "://" + target.host_and_port();
  }
};

struct Connection {
  std::string key;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  // Responses read from this connection so far.
  int answered = 0;

  // This is the TCP layer under TLS, or the plain stream; the deadline's timer is set on it.
  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
};

// A request as it is sent on the wire, after redirects have had their say.
struct Outgoing {
  std::string method;
  HttpHeaders headers;
  std::optional<std::string> body;
};

// What one exchange ended with: a redirect to follow, or the final response.
struct Answer {
  HttpResponse head;
  std::optional<std::string> location;
};

}  // namespace

std::string RedactURL(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority =
      url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string redacted(url.substr(0, start + colon + 1));
  redacted += "***";
  redacted.append(url.substr(start + at));
  return redacted;
}

std::optional<std::string_view> FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    // Names are compared case-insensitively in ASCII, and the first match wins when a name
    // repeats.
    if (util::EqualFoldASCII(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

Result<HttpResponse> ParseResponseHead(std::string_view bytes, size_t max_bytes) {
  http::response_parser<http::empty_body> parser;
  // The limit is clamped because Beast's header_limit takes a 32-bit count.
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_bytes, UINT32_MAX)));
  // With eager off, the parser stops after the head, so body bytes in the input are not parsed.
  parser.eager(false);
  error_code ec;
  parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec == http::error::need_more) return Failf("incomplete response head");
  if (ec == http::error::header_limit) {
    return Failf("response header too large (more than {} bytes)", max_bytes);
  }
  if (ec) return Failf("invalid response head: {}", ec.message());
  if (!parser.is_header_done()) return Failf("incomplete response head");
  // Beast takes any three digits; statuses start at 100.
  if (parser.get().result_int() < 100) return Failf("invalid response head: bad status");
  return head_of(parser.get().base());
}

struct HttpClient::Handle {
  asio::io_context io{1};
  // Created at the first HTTPS connection and reused by every later one for as long as the handle
  // lives.
  std::unique_ptr<ssl::context> tls;
  std::vector<std::unique_ptr<Connection>> idle;
  // One buffer of k_body_piece bytes, reused by every body read on this handle.
  std::vector<char> piece = std::vector<char>(k_body_piece);

  Result<ssl::context*> tls_context(const HttpClientOptions& options);
  Result<std::unique_ptr<Connection>> connect(const HttpClientOptions& options, const Route& route,
                                              const Deadline& deadline, const Progress& progress);
  Result<void> open_tunnel(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                           const HttpClientOptions& options, const Route& route,
                           const Deadline& deadline, const Progress& progress);

  std::unique_ptr<Connection> take_idle(const std::string& key) {
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if ((*it)->key == key) {
        std::unique_ptr<Connection> found = std::move(*it);
        idle.erase(it);
        return found;
      }
    }
    return nullptr;
  }
  void keep(std::unique_ptr<Connection> connection) {
    if (idle.size() >= k_max_idle_connections) idle.erase(idle.begin());
    idle.push_back(std::move(connection));
  }
};

Result<ssl::context*> HttpClient::Handle::tls_context(const HttpClientOptions& options) {
  // Built on first use and kept for the handle's life.
  if (tls) return tls.get();
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  // Protocol versions older than TLS 1.2 are refused, and verify_peer makes the handshake fail on
  // a certificate that does not chain to a loaded CA.
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->set_verify_mode(ssl::verify_peer);
  error_code ec;
  if (options.ca_file.empty()) {
    context->set_default_verify_paths(ec);
    if (ec) return Failf("cannot load the system's CA certificates: {}", ec.message());
  } else {
    context->load_verify_file(options.ca_file, ec);
    if (ec) {
      return Failf("cannot load CA certificates from {}: {}", Quote(options.ca_file), ec.message());
    }
  }
  tls = std::move(context);
  return tls.get();
}

Result<void> HttpClient::Handle::open_tunnel(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                             const HttpClientOptions& options, const Route& route,
                                             const Deadline& deadline, const Progress& progress) {
  const std::string target = route.target.host_and_port();
  const std::string what = fmt::format("proxy {} port {}", route.proxy->host, route.proxy->port);
  http::request<http::empty_body> connect{http::verb::connect, target, 11};
  connect.set(http::field::host, target);
  if (route.proxy->has_userinfo) {
    connect.set(http::field::proxy_authorization, basic_credentials(*route.proxy));
  }
  deadline.arm(stream);
  error_code ec = run_one(io, [&](auto done) { http::async_write(stream, connect, done); });
  if (ec) return Fail(transport_error(what, ec, deadline, progress));
  // The answer to CONNECT has a head only; what follows it belongs to the tunnel.
  http::response_parser<http::empty_body> parser;
  // skip(true) tells the parser that no body follows the head, so it stops at the blank line.
  parser.skip(true);
  parser.header_limit(static_cast<std::uint32_t>(options.max_response_head));
  deadline.arm(stream);
  ec = run_one(io, [&](auto done) { http::async_read_header(stream, buffer, parser, done); });
  if (ec == http::error::header_limit) {
    return Failf("{}: response header too large (more than {} bytes)", what,
                 options.max_response_head);
  }
  if (ec) return Fail(transport_error(what, ec, deadline, progress));
  unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    return Failf("{} refused the tunnel to {}: HTTP {}", what, target, status);
  }
  // Bytes already buffered past the head would never reach the TLS handshake, which reads from the
  // raw stream, so such bytes end the attempt.
  if (buffer.size() != 0) return Failf("{} sent data before the tunnel was used", what);
  return {};
}

Result<std::unique_ptr<Connection>> HttpClient::Handle::connect(const HttpClientOptions& options,
                                                                const Route& route,
                                                                const Deadline& deadline,
                                                                const Progress& progress) {
  // With a proxy, resolution and connect go to the proxy, and the target is reached through it.
  const HttpURL& peer = route.proxy ? *route.proxy : route.target;
  TRY_ASSIGN(std::vector<tcp::endpoint> endpoints,
             resolve(peer.host, peer.port, deadline, progress));
  auto stream = std::make_unique<beast::tcp_stream>(io);
  deadline.arm(*stream);
  error_code ec = run_one(io, [&](auto done) { stream->async_connect(endpoints, done); });
  if (ec) {
    std::string what = fmt::format("failed to connect to {}{} port {}", route.proxy ? "proxy " : "",
                                   peer.host, peer.port);
    return Fail(transport_error(what, ec, deadline, progress));
  }
  // Nagle's algorithm is turned off so small requests go out at once; failing to set the option
  // does not end the connection.
  stream->socket().set_option(tcp::no_delay(true), ec);

  auto connection = std::make_unique<Connection>();
  connection->key = route.key();
  connection->buffer.reserve(k_head_read);
  if (route.tunnel()) {
    TRY(open_tunnel(*stream, connection->buffer, options, route, deadline, progress));
  }
  if (!route.target.is_https()) {
    connection->plain = std::move(stream);
    return connection;
  }

  TRY_ASSIGN(ssl::context * context, tls_context(options));
  connection->secure =
      std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*stream), *context);
  SSL* tls_session = connection->secure->native_handle();
  const std::string& host = route.target.host;
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_session);
  // A wildcard must cover a whole label: "*.example.com" can match, but "f*.example.com" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IP address is checked against the certificate's IP entries and is sent without SNI, which
  // carries host names only.
  if (route.target.host_is_ip()) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(tls_session, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  deadline.arm(connection->lowest());
  ec = run_one(
      io, [&](auto done) { connection->secure->async_handshake(ssl::stream_base::client, done); });
  if (ec) {
    if (ec == beast::error::timeout) return Fail(timed_out(deadline, progress));
    // A failed certificate check explains the failed handshake; otherwise the transport's own
    // message is used.
    long verified = SSL_get_verify_result(tls_session);
    std::string cause = verified != X509_V_OK ? fmt::format("certificate verify failed: {}",
                                                            X509_verify_cert_error_string(verified))
                                              : lower_first(ec.message());
    return Failf("TLS handshake with {} port {} failed: {}", host, route.target.port, cause);
  }
  return connection;
}

namespace {

// One request and its response on one connection. The response of a redirect that is to be
// followed is read to its end and reported by its Location; any other response goes to the
// handler. Failures of the connection are reported without context; `stale` tells that a
// connection used before failed before any byte of the answer arrived, so that the request can
// be sent again on a new one.
struct Exchange {
  asio::io_context& io;
  Connection& connection;
  const HttpClientOptions& options;
  const Route& route;
  const Outgoing& outgoing;
  const HttpResponseHandler& handler;
  const Deadline& deadline;
  Progress& progress;
  std::vector<char>& piece;
  // Set when a handler callback fails. send then returns that error without context and without a
  // second attempt.
  std::optional<Error>& handler_error;
  bool stale = false;
  bool reusable = false;

  template <typename Stream>
  Result<Answer> run(Stream& stream);

 private:
  template <typename Stream, typename Parser>
  Result<Answer> read_sized_body(Stream& stream, Parser& parser, Answer answer);
  Error failure(const error_code& ec) const { return transport_error("", ec, deadline, progress); }
  // Only a connection that already served a response, and that fails with one of these close-like
  // errors before any byte of the next answer, counts as stale; a fresh connection's failure is
  // reported as it is.
  bool broken_before_answer(const error_code& ec, bool got_some) const {
    return connection.answered > 0 && !got_some &&
           (ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
            ec == ssl::error::stream_truncated);
  }
};

// A body of known length goes from the socket straight into the handler's pieces, without the
// parser's copy: what came with the head first, then reads as large as a piece.
template <typename Stream, typename Parser>
Result<Answer> Exchange::read_sized_body(Stream& stream, Parser& parser, Answer answer) {
  // Called only when content_length is set and the body is not chunked, so the dereference holds.
  uint64_t remaining = *parser.content_length();
  auto deliver = [&](std::string_view chunk) -> Result<void> {
    progress.received += chunk.size();
    remaining -= chunk.size();
    if (!handler.on_body) return {};
    if (auto ok = handler.on_body(chunk); !ok) {
      handler_error = std::move(ok).error();
      return Fail(*handler_error);
    }
    return {};
  };
  // Bytes read along with the head sit in connection.buffer. At most `remaining` of them belong to
  // this body; any rest belongs to a later response.
  if (connection.buffer.size() > 0) {
    auto held = connection.buffer.data();
    size_t take = static_cast<size_t>(std::min<uint64_t>(held.size(), remaining));
    TRY(deliver(std::string_view(static_cast<const char*>(held.data()), take)));
    connection.buffer.consume(take);
  }
  while (remaining > 0) {
    // Reads never go past the body's end, so bytes of a following response stay on the socket.
    size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), remaining));
    size_t got = 0;
    deadline.arm(connection.lowest());
    error_code ec = run_one(io, [&](auto done) {
      stream.async_read_some(asio::buffer(piece.data(), want),
                             [&got, done = std::move(done)](error_code e, size_t n) mutable {
                               got = n;
                               done(e);
                             });
    });
    // Bytes are handed over before the error is examined, so data that arrives together with EOF
    // is not lost.
    if (got > 0) TRY(deliver(std::string_view(piece.data(), got)));
    // EOF with nothing left is a complete body. For example, a 100-byte body whose last read
    // returns 40 bytes and EOF ends with remaining at 0.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
      if (remaining == 0) break;
      return Failf("transfer closed with {} bytes remaining to read", remaining);
    }
    if (ec) return Fail(failure(ec));
  }
  // The connection is reusable only if the server allows keep-alive and no extra bytes are left in
  // the buffer.
  reusable = parser.keep_alive() && connection.buffer.size() == 0;
  return answer;
}

template <typename Stream>
Result<Answer> Exchange::run(Stream& stream) {
  const HttpURL& target = route.target;
  http::request<http::string_body> request;
  request.version(11);
  request.method_string(outgoing.method);
  if (route.absolute_form()) {
    // A proxy is given the whole address, its credentials sent as a header instead.
    HttpURL without_credentials = target;
    without_credentials.has_userinfo = false;
    request.target(without_credentials.to_string());
  } else {
    request.target(target.target);
  }
  request.set(http::field::host, target.authority());
  for (const auto& header : outgoing.headers) request.insert(header.name, header.value);
  // URL credentials become Basic authorization only when the caller supplied no Authorization
  // header of its own.
  if (target.has_userinfo && !FindHeader(outgoing.headers, "Authorization")) {
    request.set(http::field::authorization, basic_credentials(target));
  }
  if (route.absolute_form() && route.proxy->has_userinfo) {
    request.set(http::field::proxy_authorization, basic_credentials(*route.proxy));
  }
  if (outgoing.body) {
    if (!FindHeader(outgoing.headers, "Content-Type")) {
      request.set(http::field::content_type, "application/octet-stream");
    }
    request.body() = *outgoing.body;
    request.content_length(outgoing.body->size());
  } else if (outgoing.method == "POST" || outgoing.method == "PUT" || outgoing.method == "PATCH") {
    request.content_length(0);
  }

  beast::tcp_stream& lowest = connection.lowest();
  deadline.arm(lowest);
  error_code ec = run_one(io, [&](auto done) { http::async_write(stream, request, done); });
  if (ec) {
    // A write failure counts as stale only on a connection that answered before, and only for the
    // close-like errors.
    stale = broken_before_answer(ec, false);
    return Fail(failure(ec));
  }

  const bool head_only = outgoing.method == "HEAD";
  std::optional<http::response_parser<http::buffer_body>> parser;
  for (;;) {
    // A fresh parser is used for every head, interim 1xx answers included, since a parser finishes
    // after one message.
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(options.max_response_head));
    // No limit of Beast's own; callers bound what they keep. (An empty limit would be taken as
    // smaller than any length by this Boost version.)
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // A HEAD response has no body whatever its Content-Length says; skip keeps the parser from
    // waiting for one.
    if (head_only) parser->skip(true);
    deadline.arm(lowest);
    ec = run_one(
        io, [&](auto done) { http::async_read_header(stream, connection.buffer, *parser, done); });
    if (ec == http::error::header_limit) {
      return Failf("response header too large (more than {} bytes)", options.max_response_head);
    }
    if (ec) {
      stale = broken_before_answer(ec, parser->got_some());
      return Fail(failure(ec));
    }
    unsigned status = parser->get().result_int();
    if (status < 100) return Failf("invalid response head: bad status");
    // Interim answers (100 Continue and the like) precede the real one.
    if (status >= 100 && status < 200 && status != 101) continue;
    break;
  }
  // Counted before the body is read, so a later failure on this connection before any answer can
  // be treated as stale.
  ++connection.answered;

  Answer answer;
  answer.head = head_of(parser->get().base());
  // A redirect without a Location header is treated as final and goes to the handler.
  if (options.follow_redirects && is_redirect(answer.head.status)) {
    if (auto location = answer.head.header("Location")) answer.location = std::string(*location);
  }
  if (!answer.location) {
    if (parser->content_length()) progress.expected = *parser->content_length();
    if (handler.on_response) {
      if (auto ok = handler.on_response(answer.head); !ok) {
        handler_error = std::move(ok).error();
        return Fail(*handler_error);
      }
    }
  }

  // The direct path serves a known-length body that is still to come. Chunked, close-delimited and
  // redirect bodies go through the parser below.
  if (!answer.location && !parser->is_done() && !parser->chunked() && parser->content_length()) {
    return read_sized_body(stream, *parser, std::move(answer));
  }

  uint64_t drained = 0;
  while (!parser->is_done()) {
    auto& body = parser->get().body();
    body.data = piece.data();
    body.size = piece.size();
    deadline.arm(lowest);
    ec = run_one(
        io, [&](auto done) { http::async_read_some(stream, connection.buffer, *parser, done); });
    if (ec == http::error::need_buffer) ec = {};
    if (ec == ssl::error::stream_truncated && parser->need_eof()) {
      // A TLS peer that ends a body by closing without saying goodbye; the length was unknown.
      error_code eof;
      parser->put_eof(eof);
      ec = eof;
    }
    // For example, with a 262144-byte piece and 1000 body bytes parsed, body.size drops to 261144,
    // so got is 1000.
    const size_t got = piece.size() - parser->get().body().size;
    if (got > 0) {
      if (answer.location) {
        drained += got;
        // A redirect body beyond k_max_drained_body is abandoned. The answer still carries its
        // Location, but reusable stays false, so the connection is dropped.
        if (drained > k_max_drained_body) return answer;  // not reusable
      } else {
        progress.received += got;
        if (handler.on_body) {
          if (auto ok = handler.on_body(std::string_view(piece.data(), got)); !ok) {
            handler_error = std::move(ok).error();
            return Fail(*handler_error);
          }
        }
      }
    }
    if (ec == http::error::end_of_stream && parser->is_done()) break;
    if (ec == http::error::partial_message) {
      if (auto remaining = parser->content_length_remaining()) {
        return Failf("transfer closed with {} bytes remaining to read", *remaining);
      }
      return Failf("transfer closed with outstanding read data remaining");
    }
    if (ec) return Fail(failure(ec));
  }
  // A body that ran until the connection closed (need_eof) leaves nothing to reuse.
  reusable = parser->keep_alive() && !parser->need_eof();
  return answer;
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : m_options(std::move(options)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request,
                                      const HttpResponseHandler& handler) {
  // The method and redacted URL prefix every error of send except handler errors, which are
  // returned as the handler produced them.
  const std::string what = fmt::format("{} {}", request.method, Quote(RedactURL(request.url)));
  const auto fail = [&](Error cause) { return Fail(Wrap(std::move(cause), what)); };
  try {
    // The handle is created at the first send and dropped after an exception, so the next send
    // starts with an empty pool and a new TLS context.
    if (!m_handle) m_handle = std::make_unique<Handle>();
    Handle& handle = *m_handle;
    const Deadline deadline(m_options.timeout);
    Progress progress;

    auto url = ParseHttpURL(request.url);
    if (!url) return fail(std::move(url).error());
    // Copied so that redirects can rewrite the method, headers and body without touching the
    // caller's request.
    Outgoing outgoing{request.method, request.headers, request.body};
    for (const auto& header : outgoing.headers) {
      if (auto ok = check_header(header); !ok) return fail(std::move(ok).error());
    }
    // The method must be a non-empty token, which also keeps spaces and line breaks out of the
    // request line.
    if (outgoing.method.empty() ||
        !std::all_of(outgoing.method.begin(), outgoing.method.end(), is_token_char)) {
      return fail(Errorf("invalid method {}", Quote(outgoing.method)));
    }
    const ProxySettings proxies =
        m_options.proxy ? *m_options.proxy : ProxySettingsFromEnvironment();

    for (int redirects = 0;; ++redirects) {
      Route route{*url, {}};
      // The proxy is chosen again for each URL, so a redirect to another host can change the
      // route.
      auto proxy = ProxyFor(proxies, *url);
      if (!proxy) return fail(std::move(proxy).error());
      route.proxy = std::move(*proxy);

      std::optional<Error> handler_error;
      Result<Answer> answer = Fail(Error());
      // A connection kept from before may have been closed by the server meanwhile; the
      // request then goes once more on a new one.
      for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt prefers a pooled connection with the route's key and opens a new one
        // otherwise.
        std::unique_ptr<Connection> connection = handle.take_idle(route.key());
        if (!connection) {
          auto made = handle.connect(m_options, route, deadline, progress);
          if (!made) return fail(std::move(made).error());
          connection = std::move(*made);
        }
        Exchange exchange{handle.io, *connection, m_options, route,        outgoing,
                          handler,   deadline,    progress,  handle.piece, handler_error};
        answer = connection->secure ? exchange.run(*connection->secure)
                                    : exchange.run(*connection->plain);
        // A connection not passed to keep is destroyed at the end of the attempt, which closes it.
        if (answer && exchange.reusable) handle.keep(std::move(connection));
        // The request is sent again only after a stale failure; with at most two attempts, a
        // second stale failure is returned.
        if (answer || !exchange.stale) break;
      }
      if (handler_error) return Fail(std::move(*handler_error));
      if (!answer) return fail(std::move(answer).error());
      if (!answer->location) return std::move(answer->head);

      if (redirects == k_max_redirects) {
        return fail(Errorf("maximum ({}) redirects followed", k_max_redirects));
      }
      std::string next_address = ResolveReference(*url, *answer->location);
      auto next = ParseHttpURL(next_address);
      if (!next) {
        return fail(Wrap(std::move(next).error(),
                         fmt::format("redirect to {}", Quote(RedactURL(next_address)))));
      }
      if (!next->same_origin(*url)) {
        // Credentials are for the server they were given for.
        std::erase_if(outgoing.headers, [](const HttpHeader& h) {
          return util::EqualFoldASCII(h.name, "Authorization");
        });
      }
      const int status = answer->head.status;
      // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST; 307 and 308 keep
      // the method and body.
      if (outgoing.method != "HEAD" &&
          (status == 303 || ((status == 301 || status == 302) && outgoing.method == "POST"))) {
        outgoing.method = "GET";
        outgoing.body.reset();
        std::erase_if(outgoing.headers, [](const HttpHeader& h) {
          return util::EqualFoldASCII(h.name, "Content-Type");
        });
      }
      url = std::move(next);
    }
  } catch (const std::exception& e) {
    // Asio and OpenSSL report exhausted resources by exceptions.
    m_handle.reset();
    return fail(Errorf("{}", e.what()));
  }
}

namespace {

// Sends `request` and collects the response body, failing once it would exceed `max_body` bytes.
Result<HttpResponse> send_collecting(HttpClient& client, const HttpRequest& request,
                                     size_t max_body) {
  std::string body;
  HttpResponseHandler handler;
  handler.on_body = [&](std::string_view chunk) -> Result<void> {
    // The chunk size is compared with the remaining room, so the sum cannot overflow: with
    // max_body 10 and 8 bytes held, a 3-byte chunk fails.
    if (chunk.size() > max_body - body.size()) {
      return Failf("{} {}: response body is larger than {} bytes", request.method,
                   Quote(RedactURL(request.url)), max_body);
    }
    body.append(chunk);
    return {};
  };
  TRY_ASSIGN(HttpResponse response, client.send(request, handler));
  response.body = std::move(body);
  return response;
}

}  // namespace

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpHeaders& headers,
                                     size_t max_body) {
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  return send_collecting(*this, request, max_body);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, const HttpHeaders& headers,
                                           std::string_view json, size_t max_body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = headers;
  if (!FindHeader(headers, "Content-Type")) {
    request.headers.push_back({"Content-Type", "application/json"});
  }
  request.body = std::string(json);
  return send_collecting(*this, request, max_body);
}

}  // namespace tessaline::http
