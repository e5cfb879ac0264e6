/*
 * Serves scripted, misbehaving HTTP replies from a loopback cpp-httplib server. The constructor
 * routes every request of the five registered methods to State::handle. handle records the
 * request, picks the scripted reply by how many times its path has been served, and sends it
 * whole, paced, cut short, reset or endless. One mutex guards the reply table, the per-path
 * counters and the request log; the connection and endless-byte counters are atomics read without
 * it. The destructor raises `stopping` before stopping the server, so pauses and endless bodies
 * end promptly.
 */
#include "support/http_fault_server.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "support/loopback_http.hpp"

#include "util/strings.hpp"

namespace tessaline::testing {

namespace {

// Every accepted connection is handed to the task queue once, so counting what is queued counts
// the TCP connections.
class CountingQueue : public httplib::TaskQueue {
 public:
  // The pool has eight worker threads; any further accepted connections wait in the pool's queue
  // for a free one.
  explicit CountingQueue(std::atomic<size_t>& accepted) : m_pool(8), m_accepted(accepted) {}
  void enqueue(std::function<void()> fn) override {
    // Counted before the hand-over, so connections() also includes connections still waiting for a
    // worker.
    m_accepted.fetch_add(1);
    m_pool.enqueue(std::move(fn));
  }
  void shutdown() override { m_pool.shutdown(); }

 private:
  httplib::ThreadPool m_pool;
  std::atomic<size_t>& m_accepted;
};

}  // namespace

// Every other factory starts from this, so each gets status 200, the default content type and no
// delays unless it sets them.
FaultReply FaultReply::Ok(std::string body) { return Status(200, std::move(body)); }

FaultReply FaultReply::Status(int status, std::string body) {
  FaultReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FaultReply FaultReply::CutShort(std::string body, size_t after, Cut cut) {
  FaultReply reply = Ok(std::move(body));
  reply.cut = cut;
  reply.cut_after = after;
  return reply;
}

FaultReply FaultReply::Paced(std::string body, size_t chunk, std::chrono::milliseconds pause) {
  FaultReply reply = Ok(std::move(body));
  reply.chunk_size = chunk;
  reply.delay_between_chunks = pause;
  return reply;
}

FaultReply FaultReply::Delayed(std::string body, std::chrono::milliseconds delay) {
  FaultReply reply = Ok(std::move(body));
  reply.delay_before_headers = delay;
  return reply;
}

FaultReply FaultReply::Endless(std::string piece) {
  FaultReply reply = Ok(std::move(piece));
  reply.endless = true;
  return reply;
}

// Linear scan; returns the first match in the multimap's own key order, comparing names without
// regard to ASCII case.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (util::EqualFoldASCII(key, name)) return value;
  }
  return {};
}

// Shared by the test thread and the server's worker threads; it lives on the heap so the lambdas
// that capture it by reference stay valid.
struct HttpFaultServer::State {
  httplib::Server server;
  std::atomic<size_t> accepted{0};
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> endless_sent{0};
  mutable std::mutex mutex;
  std::map<std::string, std::vector<FaultReply>> replies;
  // Requests seen per path, used as the index into that path's replies; set_replies resets it to
  // 0.
  std::map<std::string, size_t> served;
  std::vector<RecordedRequest> requests;

  // Sleeps for `duration`, or less when the server is shutting down.
  void pause(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    // Polls every 5 ms, so shutdown cuts a pause short within about 5 ms; a zero duration returns
    // at once.
    while (!stopping && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, {}, request.body, request.remote_port};
    for (const auto& [key, value] : request.headers) recorded.headers.emplace(key, value);
    FaultReply reply;
    bool known = false;
    {
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
      // n is the count before this request, so the first request gets index 0. With two replies,
      // requests 0, 1, 2 get replies[0], replies[1], replies[min(2, 1)] = replies[1].
      size_t n = served[request.path]++;
      auto found = replies.find(request.path);
      // An empty reply list counts as no script, giving the same 404 as an unknown path.
      if (found != replies.end() && !found->second.empty()) {
        reply = found->second[std::min(n, found->second.size() - 1)];
        known = true;
      }
    }
    // The request is still logged and counted even though it gets a bare 404.
    if (!known) {
      response.status = 404;
      return;
    }
    // The delay comes before anything else, endless replies included.
    pause(reply.delay_before_headers);
    response.status = reply.status;
    for (const auto& [key, value] : reply.headers) response.set_header(key, value);
    if (reply.endless) {
      // An empty piece becomes "x" so that each provider call writes at least one byte.
      auto piece = std::make_shared<std::string>(reply.body.empty() ? "x" : reply.body);
      response.set_chunked_content_provider(reply.content_type,
                                            [this, piece](size_t, httplib::DataSink& sink) {
                                              // Returning false ends the stream; the endless body
                                              // stops once the server starts shutting down or the
                                              // client stops reading.
                                              if (stopping) return false;
                                              if (!sink.write(piece->data(), piece->size()))
                                                return false;
                                              endless_sent += piece->size();
                                              return true;
                                            });
      return;
    }
    // Without a cut or pacing the body goes out whole in one set_content, with a matching
    // Content-Length.
    if (reply.cut == FaultReply::Cut::None && reply.delay_between_chunks.count() == 0) {
      response.set_content(reply.body, reply.content_type);
      return;
    }
    // The body sits in a shared_ptr so the provider's copies share it. `reply` is captured after
    // its body was moved out, so that copy is small.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // The announced length is always the full body size, even when a cut sends fewer bytes.
    response.set_content_provider(body->size(), reply.content_type,
                                  [this, body, reply, remote_port = request.remote_port](
                                      size_t offset, size_t, httplib::DataSink& sink) {
                                    size_t end = body->size();
                                    if (reply.cut != FaultReply::Cut::None)
                                      end = std::min(end, reply.cut_after);
                                    // Paced replies write chunk_size bytes (at least 1) per call;
                                    // unpaced cut replies write everything up to the cut in one
                                    // call. Example: body 10000, chunk 4096, pause 100 ms sends
                                    // 4096, then 4096, then 1808 bytes, with a pause before each
                                    // of the last two.
                                    size_t step = reply.delay_between_chunks.count() > 0
                                                      ? std::max<size_t>(reply.chunk_size, 1)
                                                      : body->size();
                                    if (offset < end) {
                                      size_t n = std::min(step, end - offset);
                                      // No pause before the first piece, only between pieces.
                                      if (offset > 0) pause(reply.delay_between_chunks);
                                      if (!sink.write(body->data() + offset, n)) return false;
                                      return true;
                                    }
                                    // Everything before the cut is out; give the peer a moment to
                                    // receive it, then cut.
                                    pause(std::chrono::milliseconds(200));
                                    // Reset looks the socket up by the server's port and the
                                    // client's port. Truncate just returns false and leaves the
                                    // close to httplib.
                                    if (reply.cut == FaultReply::Cut::Reset)
                                      reset_loopback_connection(port, remote_port);
                                    return false;
                                  });
  }
};

// State is heap-held, so the references captured below stay valid for the server's lifetime.
HttpFaultServer::HttpFaultServer() : m_state(std::make_unique<State>()) {
  State& state = *m_state;
  // httplib calls this factory for its task queue, which is how accepted connections get counted.
  state.server.new_task_queue = [&state] { return new CountingQueue(state.accepted); };
  // A high keep-alive limit means a client that reuses its connection is not forced to reconnect,
  // which would inflate connections().
  state.server.set_keep_alive_max_count(100000);
  auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  };
  // The ".*" pattern matches every path; only these five methods are registered.
  state.server.Get(".*", handler);
  state.server.Post(".*", handler);
  state.server.Put(".*", handler);
  state.server.Delete(".*", handler);
  state.server.Patch(".*", handler);
  // Throws std::runtime_error when no port can be bound; the server is running on return.
  state.port = serve_on_loopback(state.server, state.thread, "fault server");
}

HttpFaultServer::~HttpFaultServer() {
  // Set before stop_serving so in-flight pauses and endless providers return, letting the server
  // thread be joined.
  m_state->stopping = true;
  stop_serving(m_state->server, m_state->thread);
}

std::string HttpFaultServer::url() const {
  return "http://127.0.0.1:" + std::to_string(m_state->port);
}

void HttpFaultServer::set_replies(const std::string& path, std::vector<FaultReply> replies) {
  std::lock_guard lock(m_state->mutex);
  m_state->replies[path] = std::move(replies);
  // Resetting the counter makes the new script start at replies[0]; the request log is kept.
  m_state->served[path] = 0;
}

std::vector<RecordedRequest> HttpFaultServer::requests() const {
  std::lock_guard lock(m_state->mutex);
  // Returns a copy taken under the lock, so the caller may read it while requests keep arriving.
  return m_state->requests;
}

size_t HttpFaultServer::request_count(const std::string& path) const {
  std::lock_guard lock(m_state->mutex);
  size_t count = 0;
  for (const auto& request : m_state->requests) count += request.path == path ? 1 : 0;
  return count;
}

size_t HttpFaultServer::connections() const { return m_state->accepted.load(); }

size_t HttpFaultServer::endless_bytes_sent() const { return m_state->endless_sent.load(); }

}  // namespace tessaline::testing
