#include "preflight/recordings.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

namespace tessaline::preflight {

namespace {

class Pending {
 public:
  // Never destroyed: a recording abandoned at exit may still finish while the process's static
  // objects are being torn down, and must find this object alive.
  static Pending& Process() {
    static Pending* pending = new Pending();
    return *pending;
  }

  void begin(std::chrono::nanoseconds timeout) {
    std::call_once(m_exit_handler, [] { std::atexit(wait_at_exit); });
    std::lock_guard lock(m_lock);
    m_timeouts.insert(timeout);
  }

  void end(std::chrono::nanoseconds timeout) {
    {
      std::lock_guard lock(m_lock);
      auto it = m_timeouts.find(timeout);
      if (it != m_timeouts.end()) m_timeouts.erase(it);
    }
    m_changed.notify_all();
  }

  bool wait(std::chrono::nanoseconds limit) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return m_timeouts.empty(); });
  }

  // Waits up to the longest time-out of the recordings in flight now.
  void wait_for_all() {
    std::chrono::nanoseconds limit{0};
    {
      std::lock_guard lock(m_lock);
      if (m_timeouts.empty()) return;
      limit = *m_timeouts.rbegin();
    }
    wait(limit);
  }

  size_t in_flight() {
    std::lock_guard lock(m_lock);
    return m_timeouts.size();
  }

 private:
  static void wait_at_exit() { Process().wait_for_all(); }

  std::once_flag m_exit_handler;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::multiset<std::chrono::nanoseconds> m_timeouts;
};

}  // namespace

bool WaitForRecordings(std::chrono::nanoseconds limit) { return Pending::Process().wait(limit); }

size_t RecordingsInFlight() { return Pending::Process().in_flight(); }

namespace detail {

RecordingTicket::RecordingTicket(std::chrono::nanoseconds timeout) : m_timeout(timeout) {
  Pending::Process().begin(m_timeout);
}

RecordingTicket::~RecordingTicket() {
  if (m_active) Pending::Process().end(m_timeout);
}

RecordingTicket::RecordingTicket(RecordingTicket&& other) noexcept
    : m_timeout(other.m_timeout), m_active(other.m_active) {
  other.m_active = false;
}

}  // namespace detail

}  // namespace tessaline::preflight
