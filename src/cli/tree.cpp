/*
 * Assembles the root command: it binds --config into the shared GlobalOptions through the root's
 * persistent flags and collects the top-level commands in a fixed order. The workload command is
 * built from the list gathered so far and appended last, so it sees every other command but not
 * itself.
 */
#include "cli/tree.hpp"

#include <CLI/CLI.hpp>
#include <utility>
#include <vector>

#include "cli/cmd_cas.hpp"
#include "cli/cmd_completion.hpp"
#include "cli/cmd_console.hpp"
#include "cli/cmd_container.hpp"
#include "cli/cmd_deploy.hpp"
#include "cli/cmd_desktop.hpp"
#include "cli/cmd_help.hpp"
#include "cli/cmd_landlock.hpp"
#include "cli/cmd_ledger.hpp"
#include "cli/cmd_manifest.hpp"
#include "cli/cmd_network.hpp"
#include "cli/cmd_pull.hpp"
#include "cli/cmd_run.hpp"
#include "cli/cmd_secret.hpp"
#include "cli/cmd_trust.hpp"
#include "cli/cmd_verify.hpp"
#include "cli/cmd_version.hpp"
#include "cli/cmd_workload.hpp"
#include "cli/cmd_zarududo.hpp"

namespace tessaline::cli {

namespace {

constexpr const char* k_root_long_help =
    "Tessaline is the runtime component of the Halvanic ecosystem.\n"
    "\n"
    "It consumes artifacts that Halvanic has already prepared: manifests, fetched from the\n"
    "manifest server, and blobs, fetched from the CDN. It verifies their signatures against the\n"
    "node's trust policy, creates VoriVevs hard-linked to the local content-addressable store\n"
    "(CAS) and runs containers with systemd-nspawn.\n"
    "\n"
    "Tessaline does not pull from OCI registries; Halvanic handles that.";

}  // namespace

Command TessalineCommand(const std::shared_ptr<GlobalOptions>& globals) {
  Command root{.use = "tessaline",
               .short_help = "Tessaline - Runtime for secure container deployment",
               .long_help = k_root_long_help};
  // The lambda holds its own copy of the shared_ptr, keeping the GlobalOptions alive as long as
  // the lambda; a parsed --config value overwrites the default already stored there.
  root.persistent_flags = [globals](CLI::App& app) {
    app.add_option("--config", globals->config_path, "Path to configuration file")
        ->default_str(k_default_config_path);
  };

  // Container commands open the list, so they precede pull; the order of appends here is the order
  // of root.children.
  std::vector<Command> commands = ContainerCommands();
  auto add = [&commands](Command command) { commands.push_back(std::move(command)); };
  add(PullCommand());
  add(VerifyCommand());
  add(DeployCommand());
  add(DesktopCommand());
  add(RunCommand());
  add(LandlockCommand());
  add(TrustCommand());
  add(ManifestCommand());
  add(CasCommand());
  add(SecretCommand());
  add(ZarudUdoCommand());
  // Each command LedgerCommands returns is appended, in the order it returns them.
  for (Command& command : LedgerCommands()) add(std::move(command));
  add(ConsoleCommand());
  // Network is the only command here handed the shared options.
  add(NetworkCommand(globals));
  add(VersionCommand());
  add(HelpCommand());
  add(CompletionCommand());
  // Built last: the aliases copy the finished top-level commands.
  Command workload = WorkloadCommand(commands);
  add(std::move(workload));

  root.children = std::move(commands);
  return root;
}

}  // namespace tessaline::cli
