/*
 * Defines `deploy`, which creates and starts a container in one step from either a positional
 * manifest ID or a --manifest path. The flag values land in a shared DeployOptions, which the
 * handler passes to DeployContainer together with the process state and the output and error
 * streams.
 */
#include "cli/cmd_deploy.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>

#include "cli/container_deploy.hpp"

namespace tessaline::cli {

Command DeployCommand() {
  // Shared between the flags lambda and the handler, so the values parsed into it are visible when
  // the handler runs.
  auto options = std::make_shared<DeployOptions>();
  Command command{
      .use = "deploy [manifest-id]",
      .short_help = "Create and start a container in one step",
      .long_help =
          "Deploy combines create and start into a single operation for automation tools.\n\n"
          "The manifest is given either as a positional manifest ID from the local store, or\n"
          "with --manifest as the path to a manifest file.\n\n"
          "Output is JSON on standard output for machine consumption; status messages go to\n"
          "standard error.\n\n"
          "Examples:\n"
          "  tessaline deploy nginx-alpine\n"
          "  tessaline deploy --manifest ./manifest.json --name web\n"
          "  tessaline deploy nginx-alpine --name api --env-file ./api.env\n"
          "  tessaline deploy --manifest ./manifest.json --name api --env-file ./api.env "
          "--port 8080:80",
      .args = ArgRule::at_most(1)};
  command.flags = [options](CLI::App& app) {
    app.add_option("--name", options->name,
                   "Workload name (overrides manifest ID for container naming)");
    app.add_option("--manifest", options->manifest, "Path to manifest file on disk");
    app.add_option("--env-file", options->env_file,
                   "Path to environment file (KEY=VALUE per line)");
    app.add_option("--port", options->port, "Port mapping (host:container or just port)");
    app.add_flag("--skip-preflight", options->skip_preflight, "Skip pre-flight attestation checks");
  };
  command.handler = [options](const Invocation& invocation) -> util::Result<void> {
    // When no argument is given, `id` stays empty, and DeployContainer is left to work from the
    // --manifest path instead.
    std::optional<std::string> id;
    if (!invocation.args.empty()) id = invocation.args[0];
    return DeployContainer(id, *options, *invocation.state, {invocation.out, invocation.err});
  };
  return command;
}

}  // namespace tessaline::cli
