// What the desktop command asks of the host for a container, and what it tells a user whose
// display was not found.
#pragma once

#include <string>

#include "desktop/environment.hpp"
#include "desktop/host.hpp"

namespace tessaline::desktop {

// Display always; audio unless `no_audio`; the GPU when the host has one and not `no_gpu`; no
// webcam; `protocol` (the manifest's display protocol, empty meaning "auto").
DesktopRequest ContainerRequest(const Environment& env, const std::string& protocol, bool no_audio,
                                bool no_gpu);

// Under sudo (SUDO_USER set), the display variables that are not set (sudo drops them by
// default) and how to keep them, as lines to add to the "no display" error; "" otherwise.
std::string SudoDisplayHint(const Host& host, const std::string& command);

}  // namespace tessaline::desktop
