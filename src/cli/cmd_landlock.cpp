#include "cli/cmd_landlock.hpp"

namespace tessaline::cli {

Command LandlockCommand() {
  Command group{.use = "landlock", .short_help = "Apply / verify Landlock LSM policies"};
  group.children = {
      Command{.use = "apply [-- ARGV...]",
              .short_help = "Install the Landlock ruleset for the current process, then exec ARGV",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "verify",
              .short_help = "Parse + validate policy JSON without calling kernel syscalls",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "abi",
              .short_help = "Print the running kernel's Landlock ABI version (0 = unsupported)",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
