// Deployment events recorded in the background, and what happens to them when the process ends.
//
// A command does not wait for its recordings while it works. When the process exits normally
// (main returns or exit is called), an exit handler waits until every recording still in flight
// has finished, but never longer than the longest recording time-out among them, counted from
// the moment the exit began. Each request is itself bounded by its client's time-out, which started
// earlier, so a recording is normally finished (delivered or failed and logged) before the wait
// gives up. A recording still running after that is abandoned with the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace tessaline::preflight {

// Waits until no recording is in flight or `limit` has passed; true when none is left.
bool WaitForRecordings(std::chrono::nanoseconds limit);

// Recordings started and not yet finished.
size_t RecordingsInFlight();

namespace detail {

// Runs `task` on a background thread, counted as a recording in flight until it returns. The
// thread is joined once it is done (by the next recording or at exit), so that nothing of it is
// still unwinding while the process ends.
void StartRecording(std::chrono::nanoseconds timeout, std::function<void()> task);

}  // namespace detail

}  // namespace tessaline::preflight
