// What a caller of the enforcer hands down to the external tools it runs: an optional deadline by
// which every child process must have ended. Past the deadline a running tool is killed and no
// new one is started. A background context has no deadline.
#pragma once

#include <chrono>
#include <optional>

#include "util/error.hpp"

namespace tessaline::verify {

// Carried by the error of a tool that was stopped, or never started, because the deadline passed.
extern const util::ErrorIdentity ErrDeadlineExceeded;

class EnforcementContext {
 public:
  using Clock = std::chrono::steady_clock;

  static EnforcementContext background() { return EnforcementContext(); }
  static EnforcementContext with_deadline(Clock::time_point deadline);
  static EnforcementContext with_timeout(Clock::duration timeout);

  const std::optional<Clock::time_point>& deadline() const { return m_deadline; }

  // How long a child process may still run: zero (no limit) without a deadline, at least one
  // millisecond before it. Error "context deadline exceeded" once the deadline has passed.
  util::Result<std::chrono::milliseconds> time_limit() const;

 private:
  EnforcementContext() = default;

  std::optional<Clock::time_point> m_deadline;
};

}  // namespace tessaline::verify
