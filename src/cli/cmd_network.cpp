/*
 * Provides `network status` and `network setup`, which delegate to the host's network library
 * script. checked_script locates the script from a search list built from the configuration path
 * and checks it before anything runs, adding installation advice when it is missing. status with
 * --json instead prints the saved network state and needs no script at all.
 */
#include "cli/cmd_network.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

#include "network/network_script.hpp"
#include "network/state_file.hpp"

namespace tessaline::cli {

namespace {

constexpr const char* k_default_bridge = "tessbr0";

// The script to run, checked: missing, not root's or writable by others is an error before
// anything is changed.
util::Result<std::string> checked_script(const GlobalOptions& globals) {
  const std::string script = network::FindScript(network::HostScriptSearch(globals.config_path));
  if (auto checked = network::CheckScript(script); !checked) {
    // Only a missing script gets the TESS_ROOT hint; any other check failure is returned
    // unchanged.
    if (util::IsErrno(checked.error(), ENOENT)) {
      return util::Fail(util::WrapAs(
          checked.error(),
          fmt::format("network library not found at {}: {}\nSet TESS_ROOT or install Tessaline "
                      "properly",
                      script, checked.error().message())));
    }
    return util::Fail(checked.error());
  }
  return script;
}

Command status_command(const std::shared_ptr<GlobalOptions>& globals) {
  auto json = std::make_shared<bool>(false);
  Command command{.use = "status",
                  .short_help = "Show network status",
                  .long_help =
                      "Show the container bridges, the addresses given to containers, the "
                      "host's interfaces and the NAT rules.",
                  .args = ArgRule::any()};
  command.flags = [json](CLI::App& app) { app.add_flag("--json", *json, "Output in JSON format"); };
  command.handler = [globals, json](const Invocation& invocation) -> util::Result<void> {
    if (*json) {
      // The JSON view comes from the saved state, so it works even where the script cannot be
      // found.
      TRY_ASSIGN(const std::string state, network::StateJSON());
      invocation.out << state;
      return {};
    }
    TRY_ASSIGN(const std::string script, checked_script(*globals));
    // Buffered output is flushed before the script runs, so it does not appear after the script's
    // own output.
    invocation.out.flush();
    return network::RunScript(script, {"status"});
  };
  return command;
}

Command setup_command(const std::shared_ptr<GlobalOptions>& globals) {
  Command command{.use = "setup [bridge-name]",
                  .short_help = "Setup a network bridge",
                  .long_help =
                      "Create and configure a bridge with NAT.\n\n"
                      "Bridges are named tessbrN (tessbr0 by default); bridge N has the "
                      "subnet 10.89.N.0/24 with the gateway 10.89.N.1, so tessbr0 is "
                      "10.89.0.0/24 with gateway 10.89.0.1 and tessbr1 is 10.89.1.0/24 "
                      "with gateway 10.89.1.1.",
                  .args = ArgRule::at_most(1)};
  command.handler = [globals](const Invocation& invocation) -> util::Result<void> {
    // With no argument the default bridge is set up; a given name is passed to the script as is.
    const std::string bridge = invocation.args.empty() ? k_default_bridge : invocation.args[0];
    // Printed and flushed before the script is checked, so the line appears even when the check
    // fails.
    invocation.out << fmt::format("Setting up bridge: {}\n", bridge) << std::flush;
    TRY_ASSIGN(const std::string script, checked_script(*globals));
    TRY_WRAP(network::RunScript(script, {"setup", bridge}), "bridge setup failed");
    return {};
  };
  return command;
}

}  // namespace

Command NetworkCommand(const std::shared_ptr<GlobalOptions>& globals) {
  Command group{.use = "network", .short_help = "Manage container networking"};
  group.children = {status_command(globals), setup_command(globals)};
  return group;
}

}  // namespace tessaline::cli
