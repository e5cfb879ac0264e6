#include "cli/cmd_network.hpp"

namespace tessaline::cli {

Command NetworkCommand() {
  Command group{.use = "network", .short_help = "Manage container networking"};
  group.children = {
      Command{.use = "status",
              .short_help = "Show network status",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "setup [bridge-name]",
              .short_help = "Setup a network bridge",
              .args = ArgRule::AtMost(1),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
