/*
 * Defines `run`, the start command a systemd template unit uses for one container instance. Flags
 * fill a RunFlags object shared with the handler, which collects configuration, trust policy and
 * logger from the process state into a RunHost, calls runInstance and makes its result the process
 * exit code.
 */
#include "cli/cmd_run.hpp"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/process_state.hpp"
#include "runner/run_instance.hpp"

namespace tessaline::cli {

Command RunCommand() {
  auto flags = std::make_shared<runner::RunFlags>();
  // systemd reads the status and the final line; the parser's own report and the usage text
  // would only clutter the journal.
  Command command{
      .use = "run",
      .short_help = "Run a Tessaline container instance (ExecStart for tessaline@.service)",
      .args = ArgRule::none(),
      .silence_errors = true,
      .silence_usage = true};
  command.flags = [flags](CLI::App& app) {
    app.add_option("--name", flags->name,
                   "container instance name (the %i in tessaline@<name>.service)");
    app.add_flag("--systemd", flags->systemd,
                 "running under systemd — emit sd_notify status updates");
    app.add_option("--network", flags->network,
                   "network mode (bridge, host, none); informational pass-through");
    app.add_option("--policy", flags->policy,
                   "explicit Landlock policy path (overrides spec/profile lookup)");
    // Each --exec value is split on commas and repeated flags accumulate, so --exec a,b --exec c
    // gives three argv entries.
    app.add_option("--exec", flags->exec,
                   "argv to exec instead of the container (comma-separated, repeatable); skips "
                   "the run-time re-verification")
        ->delimiter(',')
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--spec-dir", flags->spec_dir, "directory containing <instance>.env spec files")
        ->capture_default_str();
    app.add_flag("--no-apply-landlock", flags->no_apply_landlock,
                 "resolve the Landlock policy but do not install it");
  };
  command.handler = [flags](const Invocation& invocation) -> util::Result<void> {
    runner::RunHost host;
    // Without process state the host's configuration, policy and logger keep their defaults; only
    // the error stream is always set.
    if (invocation.state != nullptr) {
      host.config = &invocation.state->config;
      host.trust_policy = &invocation.state->trust_policy;
      host.logger = &invocation.state->logger;
    }
    host.err = &invocation.err;
    // Flushed first so nothing buffered is lost or reordered around what runInstance writes.
    invocation.out.flush();
    // The handler reports success either way, so the outcome is carried only by the exit code.
    invocation.exit_with(runner::runInstance(*flags, host));
    return {};
  };
  return command;
}

}  // namespace tessaline::cli
