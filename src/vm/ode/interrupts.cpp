/*
 * Turns SIGINT and SIGTERM into calls on a watcher thread. Start blocks both signals, opens a
 * signalfd for them and an eventfd that serves as a stop flag, and starts a thread that polls the
 * two descriptors. On each wakeup the thread reads one signalfd_siginfo and passes its signal
 * number to on_signal. The destructor signals the eventfd and joins the thread, so on_signal
 * cannot run once destruction has returned. The thread reaches State through a raw pointer, which
 * stays valid because m_state is released only after that join.
 */
#include "vm/ode/interrupts.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "util/unique_fd.hpp"

namespace tessaline::vm::ode {

namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

util::Result<void> BlockInterrupts() {
  const sigset_t set = interrupt_set();
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return util::Fail(util::SysError("pthread_sigmask", err));
  }
  return {};
}

struct InterruptWatch::State {
  util::UniqueFd signals;
  util::UniqueFd stop;
  std::thread thread;
};

util::Result<std::unique_ptr<InterruptWatch>> InterruptWatch::Start(
    std::function<void(int)> on_signal) {
  // Blocking must come first: a signal that is not blocked is delivered by its default action,
  // which ends the process, instead of being queued for the signalfd to read.
  TRY(BlockInterrupts());
  auto watch = std::unique_ptr<InterruptWatch>(new InterruptWatch());
  watch->m_state = std::make_unique<State>();
  const sigset_t set = interrupt_set();
  watch->m_state->signals = util::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!watch->m_state->signals) return util::Fail(util::SysError("signalfd", errno));
  watch->m_state->stop = util::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!watch->m_state->stop) return util::Fail(util::SysError("eventfd", errno));
  State* state = watch->m_state.get();
  state->thread = std::thread([state, on_signal = std::move(on_signal)] {
    for (;;) {
      pollfd fds[2] = {{state->signals.get(), POLLIN, 0}, {state->stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop request wins. When a signal and the stop event are both pending in one poll, the
      // thread exits without reading the signal.
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(state->signals.get(), &info, sizeof info) == sizeof info) {
        on_signal(static_cast<int>(info.ssi_signo));
      }
    }
  });
  return watch;
}

InterruptWatch::~InterruptWatch() {
  const uint64_t one = 1;
  (void)!::write(m_state->stop.get(), &one, sizeof one);
  m_state->thread.join();
}

}  // namespace tessaline::vm::ode
