// `desktop`: create and start a container with the host's display, audio and GPU passed through,
// in one step.
#pragma once

#include <string>

#include "cli/container_lifecycle.hpp"
#include "cli/process_state.hpp"
#include "desktop/host.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

struct DesktopFlags {
  bool skip_preflight = false;
  bool no_gpu = false;
  bool no_audio = false;
};

// The whole command; a compliance refusal also writes the JSON error object to `io.out`.
// `host` is what desktop detection looks at.
util::Result<void> CreateDesktopContainer(const std::string& id, const DesktopFlags& flags,
                                          const ProcessState& state, const ContainerIO& io,
                                          const desktop::Host& host);

}  // namespace tessaline::cli
