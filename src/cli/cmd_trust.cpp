#include "cli/cmd_trust.hpp"

namespace tessaline::cli {

Command TrustCommand() {
  Command group{.use = "trust", .short_help = "Manage trust policy"};
  group.children = {
      Command{.use = "add <type> <params...>",
              .short_help = "Add trusted identity",
              .args = ArgRule::AtLeast(2),
              .handler = NotImplemented},
      Command{.use = "list",
              .short_help = "List trusted identities",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "remove <type> <params...>",
              .short_help = "Remove trusted identity",
              .args = ArgRule::AtLeast(2),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
