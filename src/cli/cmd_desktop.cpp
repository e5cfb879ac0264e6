#include "cli/cmd_desktop.hpp"

namespace tessaline::cli {

Command DesktopCommand() {
  return Command{.use = "desktop <manifest-id>",
                 .short_help = "Create and start a desktop container with display, audio, and GPU",
                 .args = ArgRule::Exactly(1),
                 .handler = NotImplemented};
}

}  // namespace tessaline::cli
