// A stand-in for the ledger service on 127.0.0.1, for tests of the ledger client and of everything
// built on it.
//
// It answers from a fixture directory laid out like the API (see tests/support/ledger/README.md):
// the file <dir>/<path as sent>.json answers GET <path>, a missing file is 404, statuses.json
// overrides routes, POST /v1/deployments appends to the deployment trail that GET
// /v1/deployments filters. Tests can replace a route's answer, delay it, hold it until released,
// or drop the connection without answering.
//
// It records every request with its raw target, headers and body, and checks each one against
// what the node must send: the method of the route, path segments escaped exactly once, the
// query keys and their order, the four headers (and no others beyond Host, Content-Length and
// Connection), the bearer token, and the shape of a deployment event. Whatever does not fit is a
// violation; violations not taken by the test fail it when the ledger is destroyed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::testing {

struct LedgerRequest {
  std::string method;
  // Path and query exactly as sent, escapes kept.
  std::string target;
  std::string path;
  // What follows "?", when a "?" was sent.
  std::optional<std::string> query;
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first value of a header (names compared without regard to case), if present.
  std::optional<std::string> header(const std::string& name) const;
};

struct LedgerReply {
  int status = 200;
  std::string body;
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // Wait until LoopbackLedger::release (or the ledger's end) before answering.
  bool hold = false;
  // Reset the connection instead of answering.
  bool drop = false;

  static LedgerReply Status(int status, std::string body = {});
  static LedgerReply Delayed(std::chrono::milliseconds delay);
  static LedgerReply Held();
  static LedgerReply Dropped();
};

struct LedgerOptions {
  // The token every request must carry as "Authorization: Bearer <token>"; when empty, requests
  // must carry no Authorization header.
  std::string token;
};

class LoopbackLedger {
 public:
  // Listens on a free port of 127.0.0.1 and serves `fixture_dir`.
  explicit LoopbackLedger(std::string fixture_dir, LedgerOptions options = {});
  ~LoopbackLedger();
  LoopbackLedger(const LoopbackLedger&) = delete;
  LoopbackLedger& operator=(const LoopbackLedger&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const;

  // `route` is the method and the path as sent, without query: "GET /v1/cves/nginx-alpine". A
  // reply given here or in statuses.json (or a delay, hold or drop) replaces the route's normal
  // answer. A delayed, held or dropped reply with status 0 keeps the normal answer after it.
  void set_reply(const std::string& route, LedgerReply reply);
  // Lets held requests answer, now and from now on.
  void release();

  std::vector<LedgerRequest> requests() const;
  // Requests of `route` ("GET /v1/health") received so far.
  size_t count(const std::string& route) const;
  // Waits until at least `n` requests have been received or `limit` has passed.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit) const;
  // Requests whose answer has been handed to the connection (dropped ones are not counted).
  size_t answered() const;

  // What was found wrong so far; taking them keeps them from failing the test.
  std::vector<std::string> take_violations();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The sample fixtures in the source tree.
std::string SampleLedgerFixtures();

// A segment escaped as the node must escape it: letters, digits, "-._~$&+:=@" kept, every other
// byte %XX in upper case. Written here independently of the program's own escaping.
std::string LedgerPathSegment(const std::string& text);

}  // namespace tessaline::testing
