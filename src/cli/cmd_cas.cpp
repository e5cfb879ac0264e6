#include "cli/cmd_cas.hpp"

namespace tessaline::cli {

Command CasCommand() {
  Command group{.use = "cas", .short_help = "Manage content-addressable storage"};
  group.children = {
      Command{.use = "stats",
              .short_help = "Show CAS statistics",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "cleanup",
              .short_help = "Remove orphaned blobs",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
