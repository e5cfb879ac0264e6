// A loopback HTTP server (cpp-httplib) running in the test process, whose replies can be scripted
// per path to misbehave: any status, a body cut short by a clean close or by a connection reset,
// a stall before the headers or in the middle of the body. It records every request and counts the
// TCP connections it accepted, so tests can check what a client sent and whether it reused its
// connection.
//
// The test binary must link cpp-httplib (pkg-config module cpp-httplib).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaline::testing {

struct FaultReply {
  enum class Cut {
    None,
    // Content-Length announces the whole body, `cut_after` bytes are sent, then a clean close.
    Truncate,
    // As Truncate, but the connection is reset (TCP RST) instead of closed.
    Reset,
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::map<std::string, std::string> headers;
  Cut cut = Cut::None;
  size_t cut_after = 0;
  // Waited before the status line is sent.
  std::chrono::milliseconds delay_before_headers{0};
  // When non-zero the body is sent in pieces of `chunk_size` bytes with this pause between them.
  std::chrono::milliseconds delay_between_chunks{0};
  size_t chunk_size = 4096;
  // When set the body is `body` repeated without end (chunked, no length announced), until the
  // client stops reading or the server shuts down.
  bool endless = false;

  // The usual shapes, for building replies in one expression.
  static FaultReply Ok(std::string body);
  static FaultReply Status(int status, std::string body = {});
  // The whole body announced, `after` bytes sent, then `cut`.
  static FaultReply CutShort(std::string body, size_t after, Cut cut);
  // The body in pieces of `chunk` bytes, `pause` between them.
  static FaultReply Paced(std::string body, size_t chunk, std::chrono::milliseconds pause);
  // The whole reply after `delay`.
  static FaultReply Delayed(std::string body, std::chrono::milliseconds delay);
  // `piece` again and again, never ending.
  static FaultReply Endless(std::string piece);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
  int remote_port = 0;

  // The first value of a header (names compared without regard to case), or "" when absent.
  std::string header(const std::string& name) const;
};

class HttpFaultServer {
 public:
  // Listens on 127.0.0.1 at a free port until destroyed.
  HttpFaultServer();
  ~HttpFaultServer();
  HttpFaultServer(const HttpFaultServer&) = delete;
  HttpFaultServer& operator=(const HttpFaultServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;

  // The n-th request (from 0) for `path`, of any method, gets replies[n]; once they are used up,
  // the last one is repeated. Paths without replies get 404 with an empty body.
  void set_replies(const std::string& path, std::vector<FaultReply> replies);
  void set_reply(const std::string& path, FaultReply reply) {
    set_replies(path, {std::move(reply)});
  }

  std::vector<RecordedRequest> requests() const;
  // Requests for `path` seen so far.
  size_t request_count(const std::string& path) const;
  // TCP connections accepted so far.
  size_t connections() const;
  // Body bytes of endless replies handed to the connection so far.
  size_t endless_bytes_sent() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tessaline::testing
