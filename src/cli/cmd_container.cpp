/*
 * Builds the container lifecycle commands. Each handler takes the manifest ID or instance name
 * from the first positional argument, together with the process state and the invocation's
 * streams, and forwards them to a container function. Factories that have flags keep the flag
 * values in a shared_ptr, which both the flags lambda and the handler capture. ContainerCommands
 * assembles the commands in the order create, start, stop, restart, status, logs, destroy, list,
 * exec, freeze, thaw, cleanup.
 */
#include "cli/cmd_container.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "cli/container_exec.hpp"
#include "cli/container_freezer.hpp"
#include "cli/container_lifecycle.hpp"
#include "cli/container_services.hpp"
#include "cli/process_state.hpp"
#include "runtime/exec.hpp"
#include "runtime/instance_cleanup.hpp"

namespace tessaline::cli {

namespace {

// Bundles the invocation's output and error streams into the ContainerIO that the container
// functions here take.
ContainerIO io_of(const Invocation& invocation) { return {invocation.out, invocation.err}; }

using OneContainerHandler = util::Result<void> (*)(const std::string&, const ProcessState&,
                                                   const ContainerIO&);

// Used for commands that need only the ID. The function pointer is captured by value, which lets
// start, stop, restart and destroy share this one builder.
Command one_container(const char* use, const char* short_help, OneContainerHandler handler) {
  return Command{.use = use,
                 .short_help = short_help,
                 .args = ArgRule::exactly(1),
                 .handler = [handler](const Invocation& invocation) -> util::Result<void> {
                   return handler(invocation.args[0], *invocation.state, io_of(invocation));
                 }};
}

Command create_command() {
  // Held in a shared_ptr because the flags lambda sets it while parsing, and the handler, which is
  // a separate lambda, reads it afterwards.
  auto skip_preflight = std::make_shared<bool>(false);
  Command command{.use = "create <manifest-id>",
                  .short_help = "Create VoriVev and systemd unit",
                  .args = ArgRule::exactly(1)};
  command.flags = [skip_preflight](CLI::App& app) {
    app.add_flag("--skip-preflight", *skip_preflight, "Skip pre-flight attestation checks");
  };
  command.handler = [skip_preflight](const Invocation& invocation) -> util::Result<void> {
    return CreateContainer(invocation.args[0], *skip_preflight, *invocation.state,
                           io_of(invocation));
  };
  return command;
}

Command status_command() {
  return Command{.use = "status <manifest-id>",
                 .short_help = "Show container status",
                 .args = ArgRule::exactly(1),
                 .handler = [](const Invocation& invocation) -> util::Result<void> {
                   // The handler returns success unconditionally once the status has been shown.
                   ShowContainerStatus(invocation.args[0], *invocation.state, io_of(invocation));
                   return {};
                 }};
}

// By default the command shows the last 100 lines and does not follow.
struct LogsOptions {
  bool follow = false;
  int lines = 100;
};

Command logs_command() {
  auto options = std::make_shared<LogsOptions>();
  Command command{.use = "logs <manifest-id>",
                  .short_help = "View container logs",
                  .args = ArgRule::exactly(1)};
  command.flags = [options](CLI::App& app) {
    app.add_flag("-f,--follow", options->follow, "Follow log output");
    app.add_option("-n,--lines", options->lines, "Number of lines to show")->capture_default_str();
  };
  command.handler = [options](const Invocation& invocation) -> util::Result<void> {
    return ShowContainerLogs(invocation.args[0], options->lines, options->follow, *invocation.state,
                             io_of(invocation));
  };
  return command;
}

Command list_command() {
  // "json" prints the containers as a JSON array; anything else prints the table.
  auto output = std::make_shared<std::string>();
  Command command{.use = "list", .short_help = "List all containers", .args = ArgRule::any()};
  command.flags = [output](CLI::App& app) {
    app.add_option(
        "-o,--output", *output,
        "output format: 'json' for machine-readable output (containers/VMs as a JSON array)");
  };
  command.handler = [output](const Invocation& invocation) -> util::Result<void> {
    return ListContainers(*output, *invocation.state, io_of(invocation));
  };
  return command;
}

Command exec_command() {
  auto user = std::make_shared<std::string>();
  Command command{
      .use = "exec <manifest-id> -- <command> [args...]",
      .short_help = "Execute a command inside a running container",
      .long_help =
          "Execute a command inside a running container using machinectl shell.\n\n"
          "The command runs inside the container's namespaces with full standard input, output\n"
          "and error pass-through, so interactive programs work. Use \"--\" to separate\n"
          "tessaline's flags from the command and its arguments.\n\n"
          "Examples:\n"
          "  tessaline exec nginx-alpine -- /bin/sh\n"
          "  tessaline exec nginx-alpine -- ls -la /etc\n"
          "  tessaline exec --user www-data nginx-alpine -- id\n"
          "  tessaline exec myorg/myapp-v1.2.3 -- cat /etc/hostname",
      .args = ArgRule::at_least(1),
      .interspersed = false};
  command.flags = [user](CLI::App& app) {
    app.add_option("--user", *user, "Run command as specified user inside the container");
  };
  command.handler = [user](const Invocation& invocation) -> util::Result<void> {
    // The command words come from the arguments and the recorded position of "--". A failure here
    // ends the handler before anything is executed in the container.
    TRY_ASSIGN(std::vector<std::string> words,
               ExecCommandWords(invocation.args, invocation.args_len_at_dash));
    // The user string is passed even when --user was not given, so it may be empty. ExecOptions
    // stays at its defaults.
    TRY_ASSIGN(int status,
               runtime::ExecInContainer(invocation.args[0], words, *user, runtime::ExecOptions{}));
    // The in-container exit status is handed to exit_with, and the handler itself returns success,
    // so a nonzero status inside the container is not turned into an error result here.
    invocation.exit_with(status);
    return {};
  };
  return command;
}

// `freeze` selects the direction: true for freeze, false for thaw. Both directions share the same
// running check.
Command freezer_command(const char* use, const char* short_help, const char* long_help,
                        bool freeze) {
  return Command{.use = use,
                 .short_help = short_help,
                 .long_help = long_help,
                 .args = ArgRule::exactly(1),
                 .handler = [freeze](const Invocation& invocation) -> util::Result<void> {
                   // A fresh ContainerServices is built on each run. The isRunning callback
                   // captures it by reference, which is sound because it is a local that outlives
                   // the SetFrozen call.
                   auto services = NewContainerServices(invocation.state->config, invocation.out);
                   runtime::FreezerOptions options;
                   options.isRunning = [&services](const std::string& id) {
                     return services->manager.IsRunning(id);
                   };
                   return SetFrozen(invocation.args[0], freeze, options, *invocation.state,
                                    invocation.out);
                 }};
}

Command cleanup_command() {
  return Command{.use = "cleanup <instance>",
                 .short_help = "Clean up per-instance runtime state (ExecStopPost handler)",
                 .args = ArgRule::exactly(1),
                 .handler = [](const Invocation& invocation) -> util::Result<void> {
                   // The run directory is the built-in default, not a configured one, and the
                   // handler returns success once CleanupInstance returns.
                   runtime::CleanupInstance(invocation.args[0], runtime::k_default_run_dir,
                                            invocation.state->logger);
                   return {};
                 }};
}

}  // namespace

std::vector<Command> ContainerCommands() {
  return {
      create_command(),
      one_container("start <manifest-id>", "Start container", StartContainer),
      one_container("stop <manifest-id>", "Stop container", StopContainer),
      one_container("restart <manifest-id>", "Restart container", RestartContainer),
      status_command(),
      logs_command(),
      one_container("destroy <manifest-id>", "Remove container (VoriVev and unit, keeps blobs)",
                    DestroyContainer),
      list_command(),
      exec_command(),
      freezer_command("freeze <manifest-id>", "Freeze a running container",
                      "Freeze (suspend) all processes of a running container using the cgroup v2\n"
                      "freezer. The processes are not terminated: the container stays in memory\n"
                      "but uses no CPU until it is thawed with 'tessaline thaw'.\n\n"
                      "Examples:\n"
                      "  tessaline freeze nginx-alpine\n"
                      "  tessaline freeze myorg/myapp-v1.2.3",
                      true),
      freezer_command("thaw <manifest-id>", "Thaw a frozen container",
                      "Thaw (resume) a container frozen with 'tessaline freeze'. Every process\n"
                      "continues where it was suspended.\n\n"
                      "Examples:\n"
                      "  tessaline thaw nginx-alpine\n"
                      "  tessaline thaw myorg/myapp-v1.2.3",
                      false),
      cleanup_command(),
  };
}

}  // namespace tessaline::cli
