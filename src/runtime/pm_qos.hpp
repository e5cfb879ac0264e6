// A request for zero CPU wake-up latency through the PM QoS device, held while the object lives.
#pragma once

#include <string>

#include "util/unique_fd.hpp"

namespace tessaline::runtime {

class PmQosRequest {
 public:
  PmQosRequest() = default;
  // Opens `device` and writes the latency 0. Best effort: when either fails there is no request
  // and nothing is reported.
  static PmQosRequest acquire(const std::string& device);

  // Whether the request is in force.
  bool held() const { return m_fd.valid(); }

 private:
  explicit PmQosRequest(util::UniqueFd fd) : m_fd(std::move(fd)) {}
  // Closing the device withdraws the request.
  util::UniqueFd m_fd;
};

}  // namespace tessaline::runtime
