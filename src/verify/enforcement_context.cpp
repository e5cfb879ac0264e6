/*
 * Builds contexts with an optional steady-clock deadline and turns the remaining time into a
 * millisecond limit for the process runner.
 */
#include "verify/enforcement_context.hpp"

namespace tessaline::verify {

const util::ErrorIdentity ErrDeadlineExceeded{"context deadline exceeded"};

EnforcementContext EnforcementContext::with_deadline(Clock::time_point deadline) {
  EnforcementContext context;
  context.m_deadline = deadline;
  return context;
}

EnforcementContext EnforcementContext::with_timeout(Clock::duration timeout) {
  return with_deadline(Clock::now() + timeout);
}

util::Result<std::chrono::milliseconds> EnforcementContext::time_limit() const {
  // Zero here means no deadline, not no time left.
  if (!m_deadline) return std::chrono::milliseconds(0);
  Clock::duration left = *m_deadline - Clock::now();
  // A deadline exactly now counts as passed, and the error carries ErrDeadlineExceeded. Otherwise
  // the time left is rounded up, so 0.3 ms left becomes 1 ms.
  if (left <= Clock::duration::zero()) {
    return util::Fail(util::Error(ErrDeadlineExceeded.name).with_identity(ErrDeadlineExceeded));
  }
  // Rounded up: zero would mean "no limit" to the process runner.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace tessaline::verify
