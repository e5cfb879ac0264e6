/*
 * Defines `pull`, whose flags fill a PullOptions object shared with the handler; the handler
 * passes the image reference, those options, the process state and the invocation's streams to
 * runPullImage.
 */
#include "cli/cmd_pull.hpp"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/process_state.hpp"
#include "cli/pull_image.hpp"

namespace tessaline::cli {

Command PullCommand() {
  auto options = std::make_shared<PullOptions>();
  Command command{.use = "pull <image>:<tag>",
                  .short_help = "Pull container image from CDN",
                  .args = ArgRule::exactly(1)};
  command.flags = [options](CLI::App& app) {
    app.add_flag("--private", options->is_private, "Pull from private repository");
    app.add_option("--token", options->token,
                   "Auth token for private repositories (or set TESSALINE_AUTH_TOKEN)");
    app.add_flag("--insecure", options->insecure, "Skip signature verification (dangerous!)");
    app.add_flag("-q,--quiet", options->quiet, "Suppress progress output");
  };
  command.handler = [options](const Invocation& invocation) -> util::Result<void> {
    // The process environment travels with the streams, so runPullImage can read variables such as
    // the TESSALINE_AUTH_TOKEN named in the --token help.
    const PullIO io{.out = invocation.out,
                    .err = invocation.err,
                    .out_is_terminal = invocation.stdout_is_terminal,
                    .environment = config::ProcessEnvironment()};
    return runPullImage(invocation.args[0], *options, *invocation.state, io);
  };
  return command;
}

}  // namespace tessaline::cli
