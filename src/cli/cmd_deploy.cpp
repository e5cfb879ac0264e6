#include "cli/cmd_deploy.hpp"

namespace tessaline::cli {

Command DeployCommand() {
  return Command{.use = "deploy [manifest-id]",
                 .short_help = "Create and start a container in one step",
                 .args = ArgRule::AtMost(1),
                 .handler = NotImplemented};
}

}  // namespace tessaline::cli
