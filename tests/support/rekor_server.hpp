// A loopback stand-in for a Rekor log's entry lookup: GET /api/v1/log/entries?logIndex=N answers
// what the test configured for N (404 otherwise) and records every request target it receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tessaline::testing {

class RekorServer {
 public:
  RekorServer();  // listening on 127.0.0.1 at a free port
  ~RekorServer();
  RekorServer(const RekorServer&) = delete;
  RekorServer& operator=(const RekorServer&) = delete;

  // http://127.0.0.1:<port>
  std::string url() const;
  void set_entry(int64_t log_index, int status, std::string body,
                 std::string content_type = "application/json");
  // Every answer waits this long first.
  void set_delay(std::chrono::milliseconds delay);
  // Request targets received so far ("/api/v1/log/entries?logIndex=7").
  std::vector<std::string> requests() const;

 private:
  struct Answer {
    int status;
    std::string body;
    std::string content_type;
  };
  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::map<int64_t, Answer> m_answers;
  std::vector<std::string> m_requests;
  std::chrono::milliseconds m_delay{0};
};

}  // namespace tessaline::testing
