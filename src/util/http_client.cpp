/*
 * Sends HTTP requests through one libcurl easy handle per HttpClient, created on the first send
 * and reused so later requests can share its open connections. send turns an HttpRequest into a
 * header list and handle options, then runs the transfer. A shared Transfer collects the response
 * head line by line through header_callback. The head reaches the handler's on_response exactly
 * once, before the first body chunk or after the transfer when there is no body, and body chunks
 * stream to on_body. get and post_json collect the body under a size cap, and RedactURL hides
 * passwords in the URLs that error messages name.
 */
#include "util/http_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <utility>

#include "util/quote.hpp"

namespace tessaline::util {

// Attached to the error when curl reports that the operation timed out, so callers can tell a
// timeout from other failures.
const ErrorIdentity ErrHttpTimeout{"http request timed out"};

namespace {

constexpr long k_max_redirects = 10;

// Runs curl_global_init at most once per process, even with several threads, before send creates
// the first easy handle.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII case-insensitive comparison for header names; texts of different lengths never match.
bool equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Strips spaces and tabs at the front, and also CR and LF at the back, because curl hands over
// header lines with their line ending.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Parses the three-digit code of "HTTP/x y ...", or 0.
int parse_status(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    code = code * 10 + (rest[i] - '0');
  }
  if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n') return 0;
  return code;
}

// Owns a curl_slist and frees it on destruction. A failed append returns false and keeps the list
// built so far, so that list is still freed.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// State of one transfer, shared with the callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpResponseHandler* handler = nullptr;
  HttpResponse head;
  // Set on the first call, so on_response runs at most once even though deliver_head is called per
  // body chunk and again after the transfer.
  bool head_delivered = false;
  // Holds the handler's own error; send reports it instead of the write error curl raises when a
  // callback aborts.
  std::optional<Error> callback_error;

  // The status curl reports overrides the parsed one when it is non-zero. Returns false after
  // storing the handler's error in callback_error.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0) {
      head.status = static_cast<int>(code);
    }
    if (handler->on_response) {
      if (auto ok = handler->on_response(head); !ok) {
        callback_error = std::move(ok).error();
        return false;
      }
    }
    return true;
  }
};

// Called once per header line, including the status line of every response in a redirect chain.
// Because each status line clears the headers, only the last response's headers remain.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  ParseResponseHeadLine(std::string_view(data, bytes), transfer->head);
  return bytes;
}

// Returning CURL_WRITEFUNC_ERROR makes curl abort the transfer and curl_easy_perform fail.
size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (!transfer->deliver_head()) return CURL_WRITEFUNC_ERROR;
  if (transfer->handler->on_body) {
    if (auto ok = transfer->handler->on_body(std::string_view(data, bytes)); !ok) {
      transfer->callback_error = std::move(ok).error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return bytes;
}

std::string lower_first(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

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

// Returns the value of the first header whose name matches in any case, as a view into `headers`.
std::optional<std::string_view> FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equal_fold(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

// A status line starts a new head by clearing the headers. A line starting with a space or tab
// continues the previous header's value, joined with one space. Lines with no colon, a leading
// colon, or whitespace in the name are ignored, such as the blank line ending the head.
void ParseResponseHeadLine(std::string_view line, HttpResponse& head) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    head.headers.clear();
    head.status = parse_status(line);
    return;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    std::string_view more = trim(line);
    if (!head.headers.empty() && !more.empty()) {
      std::string& value = head.headers.back().value;
      if (!value.empty()) value += ' ';
      value.append(more);
    }
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
  }
  head.headers.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
}

// Keeps the curl handle behind a pointer so HttpClient can be moved, and cleans the handle up when
// the client is destroyed.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : m_options(std::move(options)), m_handle(std::make_unique<Handle>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request,
                                      const HttpResponseHandler& handler) {
  std::string what = fmt::format("{} {}", request.method, Quote(RedactURL(request.url)));
  // A moved-from client has no Handle, so one is made again here.
  if (!m_handle) m_handle = std::make_unique<Handle>();
  if (m_handle->curl == nullptr) {
    global_init_once();
    m_handle->curl = curl_easy_init();
    if (m_handle->curl == nullptr) return Failf("{}: cannot start an HTTP transfer", what);
  }
  CURL* curl = m_handle->curl;
  // Resetting the options keeps the handle's live connections, so the next request to the same
  // server goes over the same connection.
  curl_easy_reset(curl);

  Transfer transfer;
  transfer.curl = curl;
  transfer.handler = &handler;

  // Must stay alive through curl_easy_perform, since CURLOPT_HTTPHEADER keeps a pointer to the
  // list, not a copy.
  CurlSlist header_list;
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    if (equal_fold(header.name, "Content-Type")) has_content_type = true;
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!header_list.append(line)) return Failf("{}: out of memory", what);
  }
  // A POST, PUT or PATCH without a body still says so with "Content-Length: 0": without any
  // length, a server may wait for a body until the connection closes, or refuse with 411.
  const bool empty_body_method =
      !request.body &&
      (request.method == "POST" || request.method == "PUT" || request.method == "PATCH");
  if (empty_body_method && !has_content_type) {
    // Keeps curl from announcing a form it does not send.
    if (!header_list.append("Content-Type:")) return Failf("{}: out of memory", what);
  }
  if (request.body) {
    // Without this curl waits for "100 Continue" before sending larger bodies.
    if (!header_list.append("Expect:")) return Failf("{}: out of memory", what);
    // The default content type is added only when the caller set none.
    if (!has_content_type && !header_list.append("Content-Type: application/octet-stream")) {
      return Failf("{}: out of memory", what);
    }
  }

  // curl writes a detailed message here on failure. When it stays empty, curl_easy_strerror
  // supplies the text instead.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, for the first request and for any redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (m_options.follow_redirects) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, k_max_redirects);
  }
  // The count of the timeout is passed as milliseconds and covers the whole transfer; curl treats
  // 0 as no timeout.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.timeout.count()));
  if (!m_options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  // Giving POSTFIELDS makes curl send a POST. For any other method, or for a POST without a body,
  // CUSTOMREQUEST replaces the verb while the body setup stays.
  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    } else if (empty_body_method) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }
    if (request.method != "POST" || !request.body) {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  CURLcode code = curl_easy_perform(curl);
  // The options point into this frame; drop them before it goes away.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // A handler error is why curl aborted, so it is reported before curl's own code.
  if (transfer.callback_error) return Fail(std::move(*transfer.callback_error));
  if (code != CURLE_OK) {
    std::string cause = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    Error err(fmt::format("{}: {}", what, lower_first(std::string(trim(cause)))));
    if (code == CURLE_OPERATION_TIMEDOUT) return Fail(std::move(err).with_identity(ErrHttpTimeout));
    return Fail(std::move(err));
  }
  // A response without a body never reached write_callback, so the head is delivered here.
  if (!transfer.deliver_head()) return Fail(std::move(*transfer.callback_error));
  return std::move(transfer.head);
}

namespace {

// Sends `request` and collects the response body, failing once it would exceed `max_body` bytes.
Result<HttpResponse> send_collecting(HttpClient& client, const HttpRequest& request,
                                     size_t max_body) {
  std::string body;
  HttpResponseHandler handler;
  handler.on_body = [&](std::string_view chunk) -> Result<void> {
    // Written as a subtraction so it cannot overflow, because body.size() never exceeds max_body.
    // For example, with max_body 10 and 8 bytes held, a 3-byte chunk fails since 3 > 2.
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
  // The JSON content type is added only when the caller gave no Content-Type, matched in any
  // letter case.
  if (!FindHeader(headers, "Content-Type")) {
    request.headers.push_back({"Content-Type", "application/json"});
  }
  request.body = std::string(json);
  return send_collecting(*this, request, max_body);
}

}  // namespace tessaline::util
