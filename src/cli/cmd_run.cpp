#include "cli/cmd_run.hpp"

namespace tessaline::cli {

Command RunCommand() {
  // systemd reads the status and the final line; the parser's own report and the usage text
  // would only clutter the journal.
  return Command{
      .use = "run",
      .short_help = "Run a Tessaline container instance (ExecStart for tessaline@.service)",
      .args = ArgRule::None(),
      .silence_errors = true,
      .silence_usage = true,
      .handler = NotImplemented};
}

}  // namespace tessaline::cli
