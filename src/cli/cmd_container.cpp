#include "cli/cmd_container.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace tessaline::cli {

namespace {

struct ListOptions {
  // "json" prints the containers as a JSON array; anything else prints the table.
  std::string output;
};

Command list_command() {
  auto options = std::make_shared<ListOptions>();
  Command command{.use = "list",
                  .short_help = "List all containers",
                  .args = ArgRule::Any(),
                  .handler = NotImplemented};
  command.flags = [options](CLI::App& app) {
    app.add_option(
        "-o,--output", options->output,
        "output format: 'json' for machine-readable output (containers/VMs as a JSON array)");
  };
  return command;
}

Command one_container(const char* use, const char* short_help) {
  return Command{
      .use = use, .short_help = short_help, .args = ArgRule::Exactly(1), .handler = NotImplemented};
}

}  // namespace

std::vector<Command> ContainerCommands() {
  return {
      one_container("create <manifest-id>", "Create VoriVev and systemd unit"),
      one_container("start <manifest-id>", "Start container"),
      one_container("stop <manifest-id>", "Stop container"),
      one_container("restart <manifest-id>", "Restart container"),
      one_container("status <manifest-id>", "Show container status"),
      one_container("logs <manifest-id>", "View container logs"),
      one_container("destroy <manifest-id>", "Remove container (VoriVev and unit, keeps blobs)"),
      list_command(),
      Command{.use = "exec <manifest-id> -- <command> [args...]",
              .short_help = "Execute a command inside a running container",
              .args = ArgRule::AtLeast(1),
              .handler = NotImplemented},
      one_container("freeze <manifest-id>", "Freeze a running container"),
      one_container("thaw <manifest-id>", "Thaw a frozen container"),
      one_container("cleanup <instance>",
                    "Clean up per-instance runtime state (ExecStopPost handler)"),
  };
}

}  // namespace tessaline::cli
