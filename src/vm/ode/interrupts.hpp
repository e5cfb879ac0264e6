// SIGINT and SIGTERM taken as events instead of through asynchronous handlers: the signals are
// blocked in the calling thread (and so in every thread it starts afterwards) and read from a
// signalfd by a watcher thread, which calls the given function, once per signal, outside any
// signal-handler context.
#pragma once

#include <functional>
#include <memory>

#include "util/error.hpp"

namespace tessaline::vm::ode {

// Blocks SIGINT and SIGTERM in the calling thread. Call it before starting other threads, so
// that none of them is picked to run the default action.
util::Result<void> BlockInterrupts();

class InterruptWatch {
 public:
  // Starts the watcher; `on_signal` gets the signal number.
  static util::Result<std::unique_ptr<InterruptWatch>> Start(std::function<void(int)> on_signal);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  InterruptWatch() = default;
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tessaline::vm::ode
