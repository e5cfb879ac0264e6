#include "cli/cmd_pull.hpp"

namespace tessaline::cli {

Command PullCommand() {
  return Command{.use = "pull <image>:<tag>",
                 .short_help = "Pull container image from CDN",
                 .args = ArgRule::Exactly(1),
                 .handler = NotImplemented};
}

}  // namespace tessaline::cli
