#include "support/loopback_ledger.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/loopback_http.hpp"
#include "util/time.hpp"

namespace tessaline::testing {

namespace {

using nlohmann::json;

// Lowers ASCII letters only; each byte goes through unsigned char before tolower.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The RFC 3986 unreserved set: letters, digits and "-._~".
bool is_unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Uppercase hex; '/' (0x2F) becomes "%2F" from high nibble 2 and low nibble 15.
std::string percent(unsigned char c) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  return {'%', k_hex[c >> 4], k_hex[c & 15]};
}

// The node's query form of a key or value: unreserved bytes kept, space as "+", the rest %XX.
std::string query_form(const std::string& text) {
  // Example: "a b/c" becomes "a+b%2Fc".
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += percent(c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX (and "+" as a space when `plus_is_space`); nothing for a broken escape.
std::optional<std::string> unescape(const std::string& text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Two characters must follow '%': "%4" at the end fails, while "%41" at index 0 passes,
      // since 2 < 3.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// Always returns at least one part: "" gives {""}, "a&&b" gives {"a", "", "b"} and "/v1/health"
// gives {"", "v1", "health"}.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// nullopt only when the file cannot be opened; binary mode keeps the bytes unchanged.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Headers the transport adds, which the node's code does not choose.
const std::set<std::string> k_transport_headers = {"host", "content-length", "connection"};
// What cpp-httplib itself adds to a request's headers.
const std::set<std::string> k_server_pseudo_headers = {"remote_addr", "remote_port", "local_addr",
                                                       "local_port"};

enum class Route {
  Unknown,
  Health,
  Attestation,
  AttestationList,
  AttestationVerify,
  CVEs,
  SBOM,
  Compliance,
  Provenance,
  Deployments,
  DeploymentSearch,
  Workloads,
};

struct Match {
  Route route = Route::Unknown;
  // The method the route takes (deployments take both).
  std::set<std::string> methods;
  // The escaped digest segment, for routes that have one.
  std::string segment;
};

// Example: "/v1/attestations/sha256%3Aab/list" leaves parts {"attestations", "sha256%3Aab",
// "list"}, giving AttestationList with segment "sha256%3Aab". A trailing slash adds an empty part,
// so "/v1/health/" matches no route.
Match match_route(const std::string& path) {
  std::vector<std::string> parts = split(path, '/');
  // A path starts with "/", so the first part is empty.
  if (parts.size() < 3 || !parts[0].empty() || parts[1] != "v1") return {};
  parts.erase(parts.begin(), parts.begin() + 2);
  const size_t n = parts.size();
  auto with = [&](Route route, std::set<std::string> methods, std::string segment = {}) {
    return Match{route, std::move(methods), std::move(segment)};
  };
  if (n == 1 && parts[0] == "health") return with(Route::Health, {"GET"});
  if (n == 1 && parts[0] == "workloads") return with(Route::Workloads, {"GET"});
  if (n == 1 && parts[0] == "deployments") return with(Route::Deployments, {"GET", "POST"});
  if (n == 2 && parts[0] == "deployments" && parts[1] == "search") {
    return with(Route::DeploymentSearch, {"GET"});
  }
  if (n == 2 && parts[0] == "attestations") return with(Route::Attestation, {"GET"}, parts[1]);
  if (n == 3 && parts[0] == "attestations" && parts[2] == "list") {
    return with(Route::AttestationList, {"GET"}, parts[1]);
  }
  if (n == 3 && parts[0] == "attestations" && parts[2] == "verify") {
    return with(Route::AttestationVerify, {"POST"}, parts[1]);
  }
  if (n == 2 && parts[0] == "cves") return with(Route::CVEs, {"GET"}, parts[1]);
  if (n == 2 && parts[0] == "sboms") return with(Route::SBOM, {"GET"}, parts[1]);
  if (n == 2 && parts[0] == "compliance") return with(Route::Compliance, {"GET"}, parts[1]);
  if (n == 3 && parts[0] == "provenance" && parts[1] == "graph") {
    return with(Route::Provenance, {"GET"}, parts[2]);
  }
  return {};
}

// The actions a posted event may carry; check_event flags any other.
const std::set<std::string> k_actions = {"deploy", "stop", "destroy", "freeze", "thaw"};

}  // namespace

// Keeps letters, digits and "-._~$&+:=@", and escapes everything else, '/' and '%' included, so
// the text stays one segment: "sha256:ab/c" gives "sha256:ab%2Fc".
std::string LedgerPathSegment(const std::string& text) {
  static const std::string k_kept = "-._~$&+:=@";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || k_kept.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      out += percent(c);
    }
  }
  return out;
}

std::string SampleLedgerFixtures() {
  // TESSALINE_SOURCE_DIR must be defined at compile time as the source tree's root.
  return std::string(TESSALINE_SOURCE_DIR) + "/tests/support/ledger/sample";
}

// The first header whose name matches without regard to case, in the container's order.
std::optional<std::string> LedgerRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

LedgerReply LedgerReply::Status(int status, std::string body) {
  LedgerReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Status 0 means the reply gives no answer of its own: after the delay, handle falls through to
// the route's built-in answer.
LedgerReply LedgerReply::Delayed(std::chrono::milliseconds delay) {
  LedgerReply reply;
  reply.status = 0;
  reply.delay = delay;
  return reply;
}

// Waits until release() or shutdown, then gets the route's built-in answer.
LedgerReply LedgerReply::Held() {
  LedgerReply reply;
  reply.status = 0;
  reply.hold = true;
  return reply;
}

// The connection is reset and no answer is counted.
LedgerReply LedgerReply::Dropped() {
  LedgerReply reply;
  reply.status = 0;
  reply.drop = true;
  return reply;
}

struct LoopbackLedger::State {
  std::string fixture_dir;
  LedgerOptions options;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // `released` is never cleared, so after release() every later held reply passes at once.
  bool stopping = false;
  bool released = false;
  // Keys are "METHOD /path" without a query, e.g. "GET /v1/health"; the keys in statuses.json must
  // use the same form.
  std::map<std::string, LedgerReply> replies;
  std::vector<LedgerRequest> requests;
  std::vector<std::string> violations;
  json trail = json::array();
  // Counts requests given a status answer; 404 and 405 rejections and dropped requests are not
  // counted.
  size_t answered = 0;
  // The first generated id is "evt-1".
  size_t next_event = 1;

  // Takes the lock itself, so it must not be called while `mutex` is held.
  void violation(const LedgerRequest& request, const std::string& what) {
    std::lock_guard lock(mutex);
    violations.push_back(request.method + " " + request.target + ": " + what);
  }

  // Runs before the server starts, so it touches state without the lock. A statuses.json value is
  // a bare status or {"status", "body"}; malformed JSON throws out of the constructor.
  void load_fixtures() {
    if (auto statuses = read_text(fixture_dir + "/statuses.json")) {
      json overrides = json::parse(*statuses);
      for (const auto& [route, value] : overrides.items()) {
        LedgerReply reply;
        if (value.is_number_integer()) {
          reply.status = value.get<int>();
        } else {
          reply.status = value.at("status").get<int>();
          reply.body = value.value("body", std::string());
        }
        replies[route] = reply;
      }
    }
    // Seeds the trail that GET /v1/deployments serves and POSTs append to.
    if (auto deployments = read_text(fixture_dir + "/v1/deployments.json")) {
      trail = json::parse(*deployments);
      if (!trail.is_array()) throw std::runtime_error("v1/deployments.json: not a list");
    }
  }

  void check_headers(const LedgerRequest& request) {
    // Names are counted case-insensitively, so "Accept" and "accept" together count as a
    // duplicate.
    std::map<std::string, int> seen;
    for (const auto& [name, value] : request.headers) {
      std::string key = lower(name);
      if (++seen[key] > 1) violation(request, "header " + name + " sent more than once");
      bool known = key == "user-agent" || key == "accept" || key == "content-type" ||
                   key == "authorization" || k_transport_headers.count(key) > 0;
      if (!known) violation(request, "unexpected header " + name + ": " + value);
    }
    auto expect = [&](const char* name, const std::string& want) {
      auto got = request.header(name);
      if (!got) {
        violation(request, std::string("missing header ") + name);
      } else if (*got != want) {
        violation(request,
                  std::string("header ") + name + " is \"" + *got + "\", want \"" + want + "\"");
      }
    };
    auto expect_absent = [&](const char* name) {
      if (auto got = request.header(name)) {
        violation(request,
                  std::string("header ") + name + " must not be sent (it is \"" + *got + "\")");
      }
    };
    expect("User-Agent", "Tessaline/1.0");
    expect("Accept", "application/json");
    // Content-Type must be present exactly when there is a body.
    if (request.body.empty()) {
      expect_absent("Content-Type");
    } else {
      expect("Content-Type", "application/json");
    }
    // With no token configured, any Authorization header is a violation.
    if (options.token.empty()) {
      expect_absent("Authorization");
    } else {
      expect("Authorization", "Bearer " + options.token);
    }
    if (!request.header("Host")) violation(request, "missing header Host");
    // Content-Length may be absent, but when present it must equal the body's size.
    if (auto length = request.header("Content-Length");
        length && *length != std::to_string(request.body.size())) {
      violation(request, "Content-Length " + *length + " for a body of " +
                             std::to_string(request.body.size()) + " bytes");
    }
  }

  // The segment must round-trip exactly: "sha256%3aab" decodes to "sha256:ab", which re-encodes as
  // "sha256:ab", so it is flagged, since ':' is kept unescaped.
  void check_segment(const LedgerRequest& request, const std::string& segment) {
    auto decoded = unescape(segment, false);
    if (!decoded) {
      violation(request, "broken percent escape in path segment \"" + segment + "\"");
      return;
    }
    if (decoded->empty() || *decoded == "." || *decoded == "..") {
      violation(request, "path segment \"" + segment + "\" names no image");
    }
    if (LedgerPathSegment(*decoded) != segment) {
      violation(request, "path segment \"" + segment + "\" is not escaped as one segment (want \"" +
                             LedgerPathSegment(*decoded) + "\")");
    }
  }

  // Checks one "key=value" pair and returns the decoded value.
  std::optional<std::string> check_pair(const LedgerRequest& request, const std::string& pair,
                                        std::string& key) {
    // `key` is set only when there is an "=", so a part without one leaves `key` empty and the
    // caller reports an unknown key "".
    size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      violation(request, "query part \"" + pair + "\" has no \"=\"");
      return std::nullopt;
    }
    key = pair.substr(0, equals);
    std::string raw = pair.substr(equals + 1);
    auto value = unescape(raw, true);
    if (!value) {
      violation(request, "broken escape in query value \"" + raw + "\"");
      return std::nullopt;
    }
    // Values must be in query_form exactly: "a%20b" decodes to "a b", whose form is "a+b", so it
    // is flagged.
    if (query_form(*value) != raw) {
      violation(request, "query value \"" + raw + "\" is not escaped as a query value (want \"" +
                             query_form(*value) + "\")");
    }
    // An empty value is flagged but still returned.
    if (value->empty()) violation(request, "query key " + key + " sent without a value");
    return value;
  }

  void check_deployments_query(const LedgerRequest& request) {
    // No '?' at all is fine; a '?' followed by nothing is flagged.
    if (!request.query) return;
    if (request.query->empty()) {
      violation(request, "\"?\" sent with no query");
      return;
    }
    std::string previous;
    for (const auto& pair : split(*request.query, '&')) {
      std::string key;
      auto value = check_pair(request, pair, key);
      if (key != "action" && key != "limit" && key != "node" && key != "since") {
        violation(request, "unknown query key \"" + key + "\"");
      }
      // Keys must strictly ascend: "limit=5&action=deploy" is flagged, and so is a repeated key.
      if (!previous.empty() && key <= previous) {
        violation(request, "query key " + key + " after " + previous + " (keys go in order)");
      }
      previous = key;
      if (!value) continue;
      if (key == "since") {
        // Besides parsing as RFC 3339, the value may contain no '.', which rejects fractional
        // seconds.
        if (!util::ParseRFC3339Timestamp(*value) || value->find('.') != std::string::npos) {
          violation(request, "since \"" + *value + "\" is not RFC 3339 in whole seconds");
        }
      } else if (key == "limit") {
        // Digits only and no leading zero, so "0" and "05" are both rejected.
        bool digits = !value->empty() && (*value)[0] != '0' &&
                      std::all_of(value->begin(), value->end(),
                                  [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!digits) violation(request, "limit \"" + *value + "\" is not a positive number");
      }
    }
  }

  void check_search_query(const LedgerRequest& request) {
    // A missing query and one with '&' are both rejected before the single pair is checked.
    if (!request.query || request.query->find('&') != std::string::npos) {
      violation(request, "search wants exactly one query key, cve");
      return;
    }
    std::string key;
    check_pair(request, *request.query, key);
    if (key != "cve") violation(request, "search query key is \"" + key + "\", want cve");
  }

  void check_event(const LedgerRequest& request) {
    // Parsing with exceptions disabled yields a discarded value instead of throwing on bad JSON.
    json event = json::parse(request.body, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      violation(request, "deployment event is not a JSON object: " + request.body);
      return;
    }
    // These eight keys must all be present as text; "checks" and "error" are optional, and any
    // other key is flagged.
    static const std::vector<std::string> k_text_keys = {
        "id", "image_digest", "image_name", "node_id", "action", "actor", "timestamp", "result"};
    for (const auto& key : k_text_keys) {
      if (!event.contains(key)) {
        violation(request, "deployment event lacks \"" + key + "\"");
      } else if (!event[key].is_string()) {
        violation(request, "deployment event \"" + key + "\" is not a text");
      }
    }
    for (const auto& [key, value] : event.items()) {
      bool listed = std::find(k_text_keys.begin(), k_text_keys.end(), key) != k_text_keys.end();
      if (key == "checks") {
        bool texts = value.is_array() && !value.empty() &&
                     std::all_of(value.begin(), value.end(),
                                 [](const json& item) { return item.is_string(); });
        if (!texts) violation(request, "deployment event \"checks\" is not a non-empty text list");
      } else if (key == "error") {
        if (!value.is_string() || value.get<std::string>().empty()) {
          violation(request, "deployment event \"error\" is not a non-empty text");
        }
      } else if (!listed) {
        violation(request, "deployment event has unknown key \"" + key + "\"");
      }
    }
    // value() with a null default means the timestamp is checked only when it is a string,
    // avoiding a second report for a missing or non-text key.
    if (event.value("timestamp", json()).is_string() &&
        !util::ParseRFC3339Timestamp(event["timestamp"].get<std::string>())) {
      violation(request, "deployment event timestamp is not RFC 3339");
    }
    if (event.value("action", json()).is_string() &&
        k_actions.count(event["action"].get<std::string>()) == 0) {
      violation(request, "deployment event action \"" + event["action"].get<std::string>() +
                             "\" is not one the node sends");
    }
  }

  // Sleeps for `duration`, or until the ledger stops.
  void pause(std::chrono::milliseconds duration) {
    // The predicate makes the wait last the full duration unless `stopping` is set; other
    // notifications do not end it.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, duration, [this] { return stopping; });
  }

  // No time limit: only release() or shutdown ends the wait.
  void hold() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopping || released; });
  }

  // "/v1/sboms/x" maps to fixture_dir + "/v1/sboms/x.json".
  std::string fixture(const std::string& path) const { return fixture_dir + path + ".json"; }

  void answer_json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    // An empty body sends neither content nor a Content-Type.
    if (!body.empty()) response.set_content(body, "application/json");
  }

  // `missing_body` serves list routes, so an absent file gives 200 with that body; other routes
  // give 404.
  void answer_file(httplib::Response& response, const std::string& path,
                   const char* missing_body = nullptr) {
    if (auto content = read_text(fixture(path))) {
      answer_json(response, 200, *content);
    } else if (missing_body != nullptr) {
      answer_json(response, 200, missing_body);
    } else {
      response.status = 404;
    }
  }

  // Parses again because check_event only reports. A non-object gets 400, while a malformed event
  // that is still an object is stored as sent.
  void record_event(const LedgerRequest& request, httplib::Response& response) {
    json event = json::parse(request.body, nullptr, false);
    if (!event.is_object()) {
      answer_json(response, 400, "{\"error\":\"bad event\"}");
      return;
    }
    std::lock_guard lock(mutex);
    // The id counter and trail change under the same lock, so concurrent posts get distinct ids.
    if (event.value("id", std::string()).empty())
      event["id"] = "evt-" + std::to_string(next_event++);
    // A zero timestamp is replaced by the current time.
    if (event.value("timestamp", std::string()) == "0001-01-01T00:00:00Z") {
      event["timestamp"] = util::FormatRFC3339(util::Timestamp::now());
    }
    if (event.value("result", std::string()).empty()) event["result"] = "recorded";
    trail.push_back(event);
    response.status = 201;
    response.set_content(event.dump(), "application/json");
  }

  // Parsing is lenient, since check_deployments_query has already reported problems: parts without
  // '=' are skipped and bad escapes become "". Events are matched in trail order.
  void list_events(const LedgerRequest& request, httplib::Response& response) {
    std::map<std::string, std::string> filter;
    if (request.query && !request.query->empty()) {
      for (const auto& pair : split(*request.query, '&')) {
        size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        filter[pair.substr(0, equals)] = unescape(pair.substr(equals + 1), true).value_or("");
      }
    }
    std::optional<util::Timestamp> since;
    if (filter.count("since") > 0) {
      if (auto parsed = util::ParseRFC3339Timestamp(filter["since"])) since = *parsed;
    }
    // A limit of 0 or none means no limit; with limit=2 and five matches, the first two in trail
    // order are returned.
    size_t limit = filter.count("limit") > 0 ? std::stoul(filter["limit"]) : 0;
    json out = json::array();
    std::lock_guard lock(mutex);
    for (const auto& event : trail) {
      if (filter.count("action") > 0 && event.value("action", std::string()) != filter["action"]) {
        continue;
      }
      if (filter.count("node") > 0 && event.value("node_id", std::string()) != filter["node"]) {
        continue;
      }
      if (since) {
        auto at = util::ParseRFC3339Timestamp(event.value("timestamp", std::string()));
        // With a since filter, events whose timestamp does not parse are skipped; an event exactly
        // at `since` is kept.
        if (!at || *at < *since) continue;
      }
      out.push_back(event);
      if (limit > 0 && out.size() >= limit) break;
    }
    response.status = 200;
    response.set_content(out.dump(), "application/json");
  }

  void handle(const httplib::Request& raw, httplib::Response& response) {
    LedgerRequest request;
    request.method = raw.method;
    // The target keeps the query; path is the fallback when the target is empty.
    request.target = raw.target.empty() ? raw.path : raw.target;
    size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    // `query` is set, possibly empty, only when a '?' is present, so "/x" and "/x?" differ.
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& [name, value] : raw.headers) {
      // httplib's own address entries are dropped so check_headers does not report them.
      if (k_server_pseudo_headers.count(lower(name)) == 0) request.headers.emplace(name, value);
    }
    request.body = raw.body;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    // Recorded and announced before any checks or delays, so wait_for_requests sees a request even
    // while its reply is held.
    changed.notify_all();

    check_headers(request);
    Match match = match_route(request.path);
    if (match.route == Route::Unknown) {
      violation(request, "no such route");
      response.status = 404;
      return;
    }
    // A known route with another method, OPTIONS included, gets 405 and is not counted as
    // answered.
    if (match.methods.count(request.method) == 0) {
      violation(request, "method " + request.method + " is not the route's");
      response.status = 405;
      return;
    }
    if (!match.segment.empty()) check_segment(request, match.segment);
    if (match.route == Route::Deployments && request.method == "GET") {
      check_deployments_query(request);
    } else if (match.route == Route::DeploymentSearch) {
      check_search_query(request);
    } else if (request.query) {
      violation(request, "the route takes no query");
    }
    bool posts_event = match.route == Route::Deployments && request.method == "POST";
    if (posts_event) {
      check_event(request);
    } else if (!request.body.empty()) {
      violation(request, "unexpected request body: " + request.body);
    }

    std::optional<LedgerReply> reply;
    {
      std::lock_guard lock(mutex);
      // Scripted replies are looked up by method and path only, so the query does not select a
      // reply.
      auto found = replies.find(request.method + " " + request.path);
      if (found != replies.end()) reply = found->second;
    }
    if (reply) {
      // The order is delay, then hold, then drop or answer; a reply may combine them.
      if (reply->delay.count() > 0) pause(reply->delay);
      if (reply->hold) hold();
      if (reply->drop) {
        // Resets the connection using the server's port and the client's port; the request is not
        // counted as answered.
        reset_loopback_connection(port, raw.remote_port);
        response.status = 500;
        return;
      }
      if (reply->status != 0) {
        answer_json(response, reply->status, reply->body);
        mark_answered();
        return;
      }
    }

    switch (match.route) {
      case Route::Health:
        answer_json(response, 200, "{\"status\":\"ok\"}");
        break;
      case Route::Deployments:
        if (posts_event) {
          record_event(request, response);
        } else {
          list_events(request, response);
        }
        break;
      case Route::DeploymentSearch: {
        // The value after the first '=' is used raw, without unescaping: "cve=abc" serves
        // "/v1/deployments/search/abc.json", or "[]" when absent.
        std::string cve = request.query ? request.query->substr(request.query->find('=') + 1) : "";
        answer_file(response, "/v1/deployments/search/" + cve, "[]");
        break;
      }
      case Route::Workloads:
        answer_file(response, request.path, "[]");
        break;
      default:
        // Attestation, CVE, SBOM, compliance and provenance routes serve the file named by the
        // path as sent, escaped segment included, or 404.
        answer_file(response, request.path);
        break;
    }
    mark_answered();
  }

  void mark_answered() {
    {
      std::lock_guard lock(mutex);
      ++answered;
    }
    changed.notify_all();
  }
};

// Fixtures load before the server starts, so a bad fixture throws before any port is bound.
LoopbackLedger::LoopbackLedger(std::string fixture_dir, LedgerOptions options)
    : m_state(std::make_unique<State>()) {
  State& state = *m_state;
  state.fixture_dir = std::move(fixture_dir);
  state.options = std::move(options);
  state.load_fixtures();
  auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  };
  state.server.Get(".*", handler);
  state.server.Post(".*", handler);
  state.server.Put(".*", handler);
  state.server.Patch(".*", handler);
  state.server.Delete(".*", handler);
  // OPTIONS is registered so such requests reach handle and are reported, rather than being
  // handled by httplib itself.
  state.server.Options(".*", handler);
  // Answers are written as a head and a body; without this, Nagle's algorithm holds the body back
  // until the client's delayed acknowledgement of the head, some 40 ms per request.
  state.server.set_tcp_nodelay(true);
  state.port = serve_on_loopback(state.server, state.thread, "loopback ledger");
}

LoopbackLedger::~LoopbackLedger() {
  {
    std::lock_guard lock(m_state->mutex);
    // Set under the lock and then notified, so held and paused handlers return and stop_serving
    // can join the server thread.
    m_state->stopping = true;
  }
  m_state->changed.notify_all();
  stop_serving(m_state->server, m_state->thread);
  for (const auto& violation : m_state->violations) {
    // Violations the test did not take become failures of the current test.
    ADD_FAILURE() << "loopback ledger: " << violation;
  }
}

std::string LoopbackLedger::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

int LoopbackLedger::port() const { return m_state->port; }

void LoopbackLedger::set_reply(const std::string& route, LedgerReply reply) {
  std::lock_guard lock(m_state->mutex);
  // Replaces any earlier reply for the same "METHOD /path", including one from statuses.json.
  m_state->replies[route] = std::move(reply);
}

void LoopbackLedger::release() {
  {
    std::lock_guard lock(m_state->mutex);
    // Sticky: it releases every request held now and every one held later.
    m_state->released = true;
  }
  m_state->changed.notify_all();
}

std::vector<LedgerRequest> LoopbackLedger::requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->requests;
}

size_t LoopbackLedger::count(const std::string& route) const {
  std::lock_guard lock(m_state->mutex);
  return static_cast<size_t>(
      std::count_if(m_state->requests.begin(), m_state->requests.end(),
                    [&](const LedgerRequest& r) { return r.method + " " + r.path == route; }));
}

bool LoopbackLedger::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_state->mutex);
  // Returns false on timeout; each recorded request notifies, so the count is rechecked as
  // requests arrive.
  return m_state->changed.wait_for(lock, limit, [&] { return m_state->requests.size() >= n; });
}

size_t LoopbackLedger::answered() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->answered;
}

std::vector<std::string> LoopbackLedger::take_violations() {
  std::lock_guard lock(m_state->mutex);
  // Clears the list, so the destructor reports only violations added after this call.
  return std::exchange(m_state->violations, {});
}

}  // namespace tessaline::testing
