// tessaline-pack: packs a directory tree into a signed manifest and its blobs, laid out for one
// static HTTP server acting as manifest server and blob server.
//
//   tessaline-pack --source DIR --name NAME --tag TAG --out OUTDIR
//                  [--namespace NS] [--private] [--key PRIVATE_KEY.pem --key-id ID]
//                  [--source-image TEXT] [--created RFC3339] [--fips-provider PATH]
//                  [--entrypoint ARG]... [--cmd ARG]...
//                  [--deployment-hints] [--private-network] [--read-only] [--no-new-privileges]
//                  [--restart-policy WORD] [--restart-sec N] [--memory-min V] [--memory-max V]
//                  [--cpu-quota V] [--tasks-max N] [--hostname NAME] [--port H:C[/PROTO]]...
//                  [--tmpfs PATH]...
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "pack/packer.hpp"

int main(int argc, char** argv) {
  // Every option writes straight into this PackOptions; none is marked required here, so a missing
  // --source, --name, --tag or --out is reported by Pack's option checks after parsing.
  tessaline::pack::PackOptions options;
  CLI::App app{"Pack a directory tree into a signed tessaline manifest and its blobs",
               "tessaline-pack"};
  app.add_option("--source", options.source, "Directory tree to pack");
  app.add_option("--name", options.name, "Image name");
  app.add_option("--tag", options.tag, "Image tag");
  app.add_option("--out", options.out, "Output directory (the HTTP server root)");
  app.add_option("--namespace", options.ns, "Image namespace");
  app.add_flag("--private", options.is_private, "Place the manifest under v2/private");
  app.add_option("--key", options.key_path, "PEM private key to sign with");
  app.add_option("--key-id", options.key_id,
                 "Key id of the signature (default: the public key's SHA-256 fingerprint)");
  app.add_option("--source-image", options.source_image, "Image the tree was made from");
  app.add_option("--created", options.created, "Creation time, RFC 3339 (default: now)");
  app.add_option("--fips-provider", options.fips_provider,
                 "Mark the image FIPS 140-3 with this provider module path");
  // allow_extra_args(false) makes each occurrence take exactly one argument, so a second word
  // after --cmd is not taken by it; several arguments are given by repeating the option.
  app.add_option("--entrypoint", options.entrypoint, "Entrypoint argument (repeat for more)")
      ->allow_extra_args(false);
  app.add_option("--cmd", options.cmd, "Command argument (repeat for more; default /bin/sh)")
      ->allow_extra_args(false);
  // A reference, so the hint options registered below fill options.hints directly.
  tessaline::pack::HintOptions& hints = options.hints;
  // The group only gathers these options under one heading in the help text; it does not change
  // parsing.
  const std::string group = "Deployment hints (for the node's container unit)";
  app.add_flag("--deployment-hints", hints.write,
               "Write deployment hints even when no other hint option is given")
      ->group(group);
  app.add_flag("--private-network", hints.private_network,
               "Run the container on a private network (no bridge)")
      ->group(group);
  app.add_flag("--read-only", hints.read_only, "Mount the container's root read-only")
      ->group(group);
  app.add_flag("--no-new-privileges", hints.no_new_privileges,
               "Forbid the container's processes new privileges")
      ->group(group);
  app.add_option("--restart-policy", hints.restart_policy,
                 "Restart policy: no, never, always or on-failure")
      ->group(group);
  // Parsed as an integer by CLI11, so text such as "5s" is a parse error rather than reaching
  // BuildHints.
  app.add_option("--restart-sec", hints.restart_sec, "Seconds before a restart")->group(group);
  app.add_option("--memory-min", hints.memory_min, "MemoryMin= of the unit (systemd syntax)")
      ->group(group);
  app.add_option("--memory-max", hints.memory_max, "MemoryMax= of the unit (systemd syntax)")
      ->group(group);
  app.add_option("--cpu-quota", hints.cpu_quota, "CPUQuota= of the unit (such as 50%)")
      ->group(group);
  app.add_option("--tasks-max", hints.tasks_max, "TasksMax= of the unit")->group(group);
  app.add_option("--hostname", hints.hostname, "Host name inside the container")->group(group);
  app.add_option("--port", hints.ports, "Port mapping HOST:CONTAINER[/tcp|/udp] (repeat for more)")
      ->allow_extra_args(false)
      ->group(group);
  app.add_option("--tmpfs", hints.tmpfs, "Writable tmpfs at this path (repeat for more)")
      ->allow_extra_args(false)
      ->group(group);
  // A flag given twice keeps its last value; the lists take every occurrence.
  for (CLI::Option* option : app.get_options()) {
    const std::string name = option->get_name();
    // The four names listed here are the ones that collect every occurrence; any new list option
    // must be added here too, or TakeLast would keep only its last occurrence.
    if (name != "--entrypoint" && name != "--cmd" && name != "--port" && name != "--tmpfs") {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  try {
    // CLI11 reports --help as a CallForHelp exception, which prints the help to stdout and exits
    // 0; every other parse error goes to stderr and exits 1.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tessaline-pack: %s\n", e.what());
    return 1;
  }
  // Pack checks the options, image name, creation time, hints and key before creating anything
  // under --out.
  auto summary = tessaline::pack::Pack(options);
  if (!summary) {
    std::fprintf(stderr, "tessaline-pack: %s\n", summary.error().what());
    return 1;
  }
  // Warnings go to stderr even on success, so stdout carries only the one summary line.
  for (const std::string& warning : summary->warnings) {
    std::fprintf(stderr, "tessaline-pack: warning: %s\n", warning.c_str());
  }
  std::printf("%s\n", tessaline::pack::FormatSummary(*summary).c_str());
  return 0;
}
