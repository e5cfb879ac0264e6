/*
 * Defines the zarududo group, whose sub-commands create, mount, unmount, list, inspect, snapshot,
 * restore and destroy volumes through a volume manager built anew on each call from the configured
 * root. One options object is captured by the flag registrars and by most handlers: the group's
 * persistent --json flag and the create and destroy flags write into it during parsing, and the
 * handlers read it afterwards. With --json, create, mount, list and snapshot print JSON, while
 * umount, restore and destroy print nothing on success; inspect prints the encoded metadata either
 * way.
 */
#include "cli/cmd_zarududo.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "cli/process_state.hpp"
#include "util/json_output.hpp"
#include "util/quote.hpp"
#include "vorivev/zarududo_manager.hpp"

namespace tessaline::cli {

namespace {

using util::Quote;

// json is set by the group-wide flag, base and persistent only by create's flags, and force only
// by destroy's flag.
struct ZarudUdoOptions {
  bool json = false;
  std::string base;
  bool persistent = false;
  bool force = false;
};

// A fresh manager for the configured root; it needs the process state that start-up sets.
vorivev::ZarudUdoManager manager_for(const Invocation& invocation) {
  return vorivev::NewZarudUdoManager(invocation.state->config.ZarudUdoRoot);
}

// The value indented by two spaces and a line feed; plain json objects keep their keys sorted.
template <typename Json>
void print_json(std::ostream& out, const Json& value) {
  out << util::ToIndentedJSON(value) << '\n';
}

// Used both for create in JSON mode and for inspect, so both print the metadata in the same
// encoding.
void print_meta(std::ostream& out, const vorivev::ZarudUdoMeta& meta) {
  out << vorivev::EncodeZarudUdoMeta(meta) << '\n';
}

constexpr const char* k_group_long_help =
    "Manage ZarudUdo volumes on this host.\n"
    "\n"
    "A ZarudUdo is a named, persistent, writable copy-on-write volume: writes go to its delta\n"
    "layer while the shared base layer stays immutable, and workloads use the merged view of the\n"
    "two. These commands provision and mount volumes on this host, with no controller involved.\n"
    "\n"
    "Volumes are stored under /var/corvane/zarududo unless the configuration's zarududo_root\n"
    "names another directory.";

constexpr const char* k_mount_long_help =
    "Attach (mount) a ZarudUdo's copy-on-write overlay and print its merged path.\n"
    "\n"
    "Mounting needs root (it is an overlay mount). Mounting a volume that is already mounted is a\n"
    "no-op that prints the same path.";

constexpr const char* k_snapshot_long_help =
    "Snapshot a ZarudUdo's writable delta layer.\n"
    "\n"
    "The volume must be unmounted. Without an id the snapshot is named after the current UTC time\n"
    "(YYYYMMDD-hhmmss). Only the delta is copied; the base is shared by every snapshot.";

constexpr const char* k_restore_long_help =
    "Restore a ZarudUdo's delta from a snapshot.\n"
    "\n"
    "The volume must be unmounted. Restoring discards the current delta and replaces it with a\n"
    "copy of the snapshot's; the snapshot stays and can be restored again. Snapshot ids are the\n"
    "ones given to, or printed by, the snapshot command (which names a snapshot after the current\n"
    "UTC time when no id is given).";

constexpr const char* k_destroy_long_help =
    "Remove a ZarudUdo and its data, snapshots included; a mounted volume is unmounted first.\n"
    "\n"
    "Persistent volumes require --force.";

}  // namespace

Command ZarudUdoCommand() {
  // One instance shared by every lambda below, so a flag parsed for any command is visible to
  // whichever handler then runs.
  auto options = std::make_shared<ZarudUdoOptions>();
  Command group{.use = "zarududo",
                .short_help = "Manage ZarudUdo writable persistent storage volumes",
                .long_help = k_group_long_help};
  // Registered on the group and every sub-command, so "--json" is accepted after any of them.
  group.persistent_flags = [options](CLI::App& app) {
    app.add_flag("--json", options->json, "Output in JSON format");
  };

  Command create{.use = "create <name>",
                 .short_help = "Create a new ZarudUdo persistent volume",
                 .args = ArgRule::exactly(1)};
  create.flags = [options](CLI::App& app) {
    app.add_option("--base", options->base, "Seed the read-only base layer from this directory");
    app.add_flag("--persistent", options->persistent,
                 "Mark volume persistent (never garbage-collected)");
  };
  // The create options are copied from the parsed flags; base stays empty when --base was not
  // given.
  create.handler = [options](const Invocation& invocation) -> util::Result<void> {
    auto manager = manager_for(invocation);
    const std::string& name = invocation.args[0];
    vorivev::ZarudUdoCreateOptions create;
    create.BaseSeed = options->base;
    create.Persistent = options->persistent;
    TRY_ASSIGN(const vorivev::ZarudUdoMeta meta, manager.Create(name, create));
    if (options->json) {
      print_meta(invocation.out, meta);
    } else {
      // Text mode shows the quoted name, the backend, the persistence flag and the merged
      // directory the manager derives from the name.
      fmt::print(invocation.out, "created zarududo {} (backend={} persistent={}) at {}\n",
                 Quote(name), meta.Backend, util::FormatBool(meta.Persistent),
                 manager.mergedDir(name));
    }
    return {};
  };

  Command mount{.use = "mount <name>",
                .short_help = "Attach (mount) a ZarudUdo's CoW overlay",
                .long_help = k_mount_long_help,
                .args = ArgRule::exactly(1)};
  mount.handler = [options](const Invocation& invocation) -> util::Result<void> {
    const std::string& name = invocation.args[0];
    // Attach yields the merged path; in text mode that path is the only line printed.
    TRY_ASSIGN(const std::string merged, manager_for(invocation).Attach(name));
    if (options->json) {
      print_json(invocation.out, nlohmann::json{{"merged", merged}, {"name", name}});
    } else {
      invocation.out << merged << '\n';
    }
    return {};
  };

  Command umount{.use = "umount <name>",
                 .short_help = "Detach (unmount) a ZarudUdo; data persists",
                 .args = ArgRule::exactly(1)};
  umount.handler = [options](const Invocation& invocation) -> util::Result<void> {
    const std::string& name = invocation.args[0];
    // Text mode confirms with a line; JSON mode prints nothing on success.
    TRY(manager_for(invocation).Detach(name));
    if (!options->json) fmt::print(invocation.out, "detached zarududo {}\n", Quote(name));
    return {};
  };

  Command list{
      .use = "list", .short_help = "List ZarudUdos and their mount state", .args = ArgRule::none()};
  list.handler = [options](const Invocation& invocation) -> util::Result<void> {
    auto manager = manager_for(invocation);
    TRY_ASSIGN(const std::vector<std::string> names, manager.List());
    nlohmann::json rows = nullptr;
    for (const std::string& name : names) {
      // A volume whose metadata cannot be read is listed as not persistent.
      auto meta = manager.Load(name);
      // Each row records name, mount state and persistence once, and both output modes read these
      // rows.
      rows.push_back(nlohmann::json{{"name", name},
                                    {"mounted", manager.IsMounted(name)},
                                    {"persistent", meta && meta->Persistent}});
    }
    if (options->json) {
      print_json(invocation.out, rows);
      return {};
    }
    // Checked after the JSON branch, so only text mode prints this message.
    if (names.empty()) {
      invocation.out << "no zarududos\n";
      return {};
    }
    // Names are padded to 32 columns and mount state to 8; a longer name pushes the later columns
    // right rather than being cut.
    fmt::print(invocation.out, "{:<32} {:<8} {}\n", "NAME", "MOUNTED", "PERSISTENT");
    for (const auto& row : rows) {
      fmt::print(invocation.out, "{:<32} {:<8} {}\n", row["name"].get<std::string>(),
                 util::FormatBool(row["mounted"].get<bool>()),
                 util::FormatBool(row["persistent"].get<bool>()));
    }
    return {};
  };

  Command inspect{.use = "inspect <name>",
                  .short_help = "Print a ZarudUdo's manifest",
                  .args = ArgRule::exactly(1)};
  // This handler does not capture the options, so it prints the encoded metadata whatever --json
  // says; a load failure becomes the command's error.
  inspect.handler = [](const Invocation& invocation) -> util::Result<void> {
    TRY_ASSIGN(const vorivev::ZarudUdoMeta meta, manager_for(invocation).Load(invocation.args[0]));
    print_meta(invocation.out, meta);
    return {};
  };

  Command snapshot{.use = "snapshot <name> [id]",
                   .short_help = "Snapshot a ZarudUdo's writable delta layer",
                   .long_help = k_snapshot_long_help,
                   .args = ArgRule::between(1, 2)};
  snapshot.handler = [options](const Invocation& invocation) -> util::Result<void> {
    const std::string& name = invocation.args[0];
    // Without a second argument an empty id is passed and the manager chooses one; the id actually
    // used is what gets printed.
    const std::string requested = invocation.args.size() > 1 ? invocation.args[1] : "";
    TRY_ASSIGN(const std::string id, manager_for(invocation).Snapshot(name, requested));
    if (options->json) {
      print_json(invocation.out, nlohmann::json{{"name", name}, {"snapshot", id}});
    } else {
      fmt::print(invocation.out, "snapshot {} created for zarududo {}\n", Quote(id), Quote(name));
    }
    return {};
  };

  Command restore{.use = "restore <name> <snapshot-id>",
                  .short_help = "Restore a ZarudUdo's delta from a snapshot",
                  .long_help = k_restore_long_help,
                  .args = ArgRule::exactly(2)};
  restore.handler = [options](const Invocation& invocation) -> util::Result<void> {
    const std::string& name = invocation.args[0];
    const std::string& id = invocation.args[1];
    // Name and snapshot id go to the manager unchanged; on failure nothing is printed.
    TRY(manager_for(invocation).Restore(name, id));
    if (!options->json) {
      fmt::print(invocation.out, "restored zarududo {} from snapshot {}\n", Quote(name), Quote(id));
    }
    return {};
  };

  Command destroy{.use = "destroy <name>",
                  .short_help = "Remove a ZarudUdo and its data",
                  .long_help = k_destroy_long_help,
                  .args = ArgRule::exactly(1)};
  destroy.flags = [options](CLI::App& app) {
    app.add_flag("--force", options->force, "Force-destroy even a persistent volume");
  };
  destroy.handler = [options](const Invocation& invocation) -> util::Result<void> {
    const std::string& name = invocation.args[0];
    // options->force is what lets the manager remove a volume marked persistent.
    TRY(manager_for(invocation).Destroy(name, options->force));
    if (!options->json) fmt::print(invocation.out, "destroyed zarududo {}\n", Quote(name));
    return {};
  };

  // The order here is only registration order; help lists children alphabetically.
  group.children = {std::move(create),  std::move(mount),   std::move(umount),
                    std::move(list),    std::move(inspect), std::move(snapshot),
                    std::move(restore), std::move(destroy)};
  return group;
}

}  // namespace tessaline::cli
