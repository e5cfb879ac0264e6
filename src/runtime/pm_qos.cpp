#include "runtime/pm_qos.hpp"

#include <fcntl.h>

#include <cstdint>

#include "util/fs.hpp"

namespace tessaline::runtime {

PmQosRequest PmQosRequest::acquire(const std::string& device) {
  // Not blocking: a FIFO put in the device's place is not waited on.
  util::UniqueFd fd(::open(device.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return {};
  // The device takes a 32-bit signed integer in the machine's byte order; the value 0 has the
  // same bytes in every order.
  const int32_t latency = 0;
  if (!util::WriteAll(fd.get(),
                      std::string_view(reinterpret_cast<const char*>(&latency), sizeof latency),
                      device)) {
    return {};
  }
  return PmQosRequest(std::move(fd));
}

}  // namespace tessaline::runtime
