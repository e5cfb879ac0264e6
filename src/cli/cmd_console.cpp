#include "cli/cmd_console.hpp"

namespace tessaline::cli {

Command ConsoleCommand() {
  return Command{.use = "console <vm-id>",
                 .short_help = "Connect to a VM's ODE display console",
                 .args = ArgRule::Exactly(1),
                 .handler = NotImplemented};
}

}  // namespace tessaline::cli
