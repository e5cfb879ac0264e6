#include "cli/cmd_zarududo.hpp"

#include <CLI/CLI.hpp>
#include <memory>

namespace tessaline::cli {

namespace {

struct ZarudUdoOptions {
  bool json = false;
};

}  // namespace

Command ZarudUdoCommand() {
  auto options = std::make_shared<ZarudUdoOptions>();
  Command group{.use = "zarududo",
                .short_help = "Manage ZarudUdo writable persistent storage volumes"};
  group.persistent_flags = [options](CLI::App& app) {
    app.add_flag("--json", options->json, "Output in JSON format");
  };
  group.children = {
      Command{.use = "create <name>",
              .short_help = "Create a new ZarudUdo persistent volume",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "mount <name>",
              .short_help = "Attach (mount) a ZarudUdo's CoW overlay",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "umount <name>",
              .short_help = "Detach (unmount) a ZarudUdo; data persists",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "list",
              .short_help = "List ZarudUdos and their mount state",
              .args = ArgRule::None(),
              .handler = NotImplemented},
      Command{.use = "inspect <name>",
              .short_help = "Print a ZarudUdo's manifest",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "snapshot <name> [id]",
              .short_help = "Snapshot a ZarudUdo's writable delta layer",
              .args = ArgRule::Between(1, 2),
              .handler = NotImplemented},
      Command{.use = "restore <name> <snapshot-id>",
              .short_help = "Restore a ZarudUdo's delta from a snapshot",
              .args = ArgRule::Exactly(2),
              .handler = NotImplemented},
      Command{.use = "destroy <name>",
              .short_help = "Remove a ZarudUdo and its data",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
