#include "cli/cmd_verify.hpp"

namespace tessaline::cli {

Command VerifyCommand() {
  return Command{.use = "verify <manifest-file|instance-name>",
                 .short_help = "Verify manifest signature",
                 .args = ArgRule::Exactly(1),
                 .handler = NotImplemented};
}

}  // namespace tessaline::cli
