#include "preflight/recordings.hpp"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tessaline::preflight {

namespace {

// How long past its time-out a recording is given at exit to report how it ended.
constexpr std::chrono::milliseconds k_exit_grace{250};

class Pending {
 public:
  struct Recording {
    std::chrono::nanoseconds timeout{0};
    // Set, under the lock, once the task has returned; the thread then only has to end.
    bool ended = false;
  };

  // Never destroyed: a recording abandoned at exit may still finish while the process's static
  // objects are being torn down, and must find this object alive.
  static Pending& Process() {
    static Pending* pending = new Pending();
    return *pending;
  }

  std::shared_ptr<Recording> begin(std::chrono::nanoseconds timeout) {
    std::call_once(m_exit_handler, [] {
      // Exit handlers run in the reverse order of their registration. The TLS library registers
      // its clean-up when it is first set up; set up here, before this handler, its clean-up runs
      // only after the wait, never under a recording still in the middle of a request.
      OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                              OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                          nullptr);
      std::atexit(wait_at_exit);
    });
    auto recording = std::make_shared<Recording>();
    recording->timeout = timeout;
    std::lock_guard lock(m_lock);
    m_timeouts.insert(timeout);
    return recording;
  }

  void end(const std::shared_ptr<Recording>& recording) {
    {
      std::lock_guard lock(m_lock);
      if (recording->ended) return;
      recording->ended = true;
      auto it = m_timeouts.find(recording->timeout);
      if (it != m_timeouts.end()) m_timeouts.erase(it);
    }
    m_changed.notify_all();
  }

  // Keeps the thread of `recording` to be joined later; joins those that have ended meanwhile.
  void adopt(std::thread thread, std::shared_ptr<Recording> recording) {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(m_lock);
      m_threads.push_back({std::move(thread), std::move(recording)});
      take_threads(finished, false);
    }
    for (auto& done : finished) done.join();
  }

  bool wait(std::chrono::nanoseconds limit) {
    bool all_done;
    {
      std::unique_lock lock(m_lock);
      all_done = m_changed.wait_for(lock, limit, [this] { return m_timeouts.empty(); });
    }
    join_ended();
    return all_done;
  }

  // At exit: waits up to the longest time-out of the recordings in flight now (and a moment more,
  // so that a recording stopped by its own time-out still logs its failure), joins the threads
  // that have ended and leaves the others to the end of the process.
  void wait_for_all() {
    std::chrono::nanoseconds limit{0};
    {
      std::lock_guard lock(m_lock);
      if (!m_timeouts.empty()) limit = *m_timeouts.rbegin() + k_exit_grace;
    }
    wait(limit);
    std::lock_guard lock(m_lock);
    for (auto& entry : m_threads) entry.thread.detach();
    m_threads.clear();
  }

  size_t in_flight() {
    std::lock_guard lock(m_lock);
    return m_timeouts.size();
  }

 private:
  struct Thread {
    std::thread thread;
    std::shared_ptr<Recording> recording;
  };

  static void wait_at_exit() { Process().wait_for_all(); }

  // Moves the threads whose recording has ended (or all of them) into `out`. Holds the lock.
  void take_threads(std::vector<std::thread>& out, bool all) {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if (all || it->recording->ended) {
        out.push_back(std::move(it->thread));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }

  void join_ended() {
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(m_lock);
      take_threads(finished, false);
    }
    for (auto& done : finished) done.join();
  }

  std::once_flag m_exit_handler;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::multiset<std::chrono::nanoseconds> m_timeouts;
  std::vector<Thread> m_threads;
};

}  // namespace

bool WaitForRecordings(std::chrono::nanoseconds limit) { return Pending::Process().wait(limit); }

size_t RecordingsInFlight() { return Pending::Process().in_flight(); }

namespace detail {

void StartRecording(std::chrono::nanoseconds timeout, std::function<void()> task) {
  Pending& pending = Pending::Process();
  auto recording = pending.begin(timeout);
  try {
    std::thread thread([task = std::move(task), recording]() mutable {
      task();
      // What the task held goes before the recording is declared ended.
      task = nullptr;
      Pending::Process().end(recording);
    });
    pending.adopt(std::move(thread), recording);
  } catch (...) {
    pending.end(recording);
    throw;
  }
}

}  // namespace detail

}  // namespace tessaline::preflight
