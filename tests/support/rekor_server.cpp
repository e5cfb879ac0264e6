/*
 * Serves one cpp-httplib route on loopback, with `m_mutex` guarding the configured answers, the
 * delay and the request log, because handlers run on server threads while the test thread calls
 * the setters.
 */
#include "support/rekor_server.hpp"

#include <optional>
#include <stdexcept>

#include "support/loopback_http.hpp"

namespace tessaline::testing {

RekorServer::RekorServer() : m_server(std::make_unique<httplib::Server>()) {
  m_server->Get(
      "/api/v1/log/entries", [this](const httplib::Request& request, httplib::Response& response) {
        std::chrono::milliseconds delay;
        std::optional<Answer> answer;
        {
          std::lock_guard lock(m_mutex);
          std::string target = request.path;
          // The target is rebuilt from the decoded parameters in the order request.params yields
          // them, not from the raw query text.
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
            // A missing or non-numeric logIndex makes stoll throw; the answer stays empty and the
            // reply is 404, as for an unconfigured index.
            const int64_t index = std::stoll(request.get_param_value("logIndex"));
            if (auto it = m_answers.find(index); it != m_answers.end()) answer = it->second;
          } catch (const std::exception&) {
          }
        }
        // Sleeps outside the lock, so setters and other requests are not held up by the delay.
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (!answer) {
          response.status = 404;
          response.set_content(R"({"code":404,"message":"entry not found"})", "application/json");
          return;
        }
        response.status = answer->status;
        response.set_content(answer->body, answer->content_type);
      });
  m_port = serve_on_loopback(*m_server, m_thread, "rekor server");
}

RekorServer::~RekorServer() { stop_serving(*m_server, m_thread); }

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
