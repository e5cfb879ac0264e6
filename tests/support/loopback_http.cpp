#include "support/loopback_http.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

namespace tessaline::testing {

int serve_on_loopback(httplib::Server& server, std::thread& thread, std::string_view who) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(std::string(who) + ": cannot bind to 127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void stop_serving(httplib::Server& server, std::thread& thread) {
  server.stop();
  if (thread.joinable()) thread.join();
}

}  // namespace tessaline::testing
