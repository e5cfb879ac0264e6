#include "support/rekor_server.hpp"

// The packaged cpp-httplib library is built with these features; its header must be read with the
// same ones or the classes would not match the library's.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT 1
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT 1
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT 1
#endif
#include <httplib.h>

#include <optional>
#include <stdexcept>

namespace tessaline::testing {

RekorServer::RekorServer() : m_server(std::make_unique<httplib::Server>()) {
  m_server->Get(
      "/api/v1/log/entries", [this](const httplib::Request& request, httplib::Response& response) {
        std::chrono::milliseconds delay;
        std::optional<Answer> answer;
        {
          std::lock_guard lock(m_mutex);
          std::string target = request.path;
          if (!request.params.empty()) {
            target += "?";
            bool first = true;
            for (const auto& [name, value] : request.params) {
              if (!first) target += "&";
              first = false;
              target += name + "=" + value;
            }
          }
          m_requests.push_back(target);
          delay = m_delay;
          try {
            const int64_t index = std::stoll(request.get_param_value("logIndex"));
            if (auto it = m_answers.find(index); it != m_answers.end()) answer = it->second;
          } catch (const std::exception&) {
          }
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (!answer) {
          response.status = 404;
          response.set_content(R"({"code":404,"message":"entry not found"})", "application/json");
          return;
        }
        response.status = answer->status;
        response.set_content(answer->body, answer->content_type);
      });
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("rekor server: cannot bind to 127.0.0.1");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RekorServer::~RekorServer() {
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
}

std::string RekorServer::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void RekorServer::set_entry(int64_t log_index, int status, std::string body,
                            std::string content_type) {
  std::lock_guard lock(m_mutex);
  m_answers[log_index] = Answer{status, std::move(body), std::move(content_type)};
}

void RekorServer::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  m_delay = delay;
}

std::vector<std::string> RekorServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

}  // namespace tessaline::testing
