#include "cli/cmd_ledger.hpp"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/cmd_comply_report.hpp"

namespace tessaline::cli {

namespace {

struct LedgerOutputOptions {
  bool json = false;
};

// --json on a group, inherited by every command below it.
FlagRegistrar json_flag(const std::shared_ptr<LedgerOutputOptions>& options) {
  return
      [options](CLI::App& app) { app.add_flag("--json", options->json, "Output in JSON format"); };
}

Command attest_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "attest", .short_help = "Manage image attestations"};
  group.persistent_flags = json_flag(options);
  group.children = {
      Command{.use = "show <image-digest>",
              .short_help = "Show attestation details for an image",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "verify <image-digest>",
              .short_help = "Verify attestation signatures",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "list <image-digest>",
              .short_help = "List all attestations for an image",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
  };
  return group;
}

Command audit_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "audit", .short_help = "View deployment audit trail"};
  group.persistent_flags = json_flag(options);
  group.children = {
      Command{.use = "list",
              .short_help = "List recent deployment events",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "search",
              .short_help = "Search deployments by CVE",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
  };
  return group;
}

Command comply_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "comply", .short_help = "Check and report compliance status"};
  group.persistent_flags = json_flag(options);
  group.children = {
      Command{.use = "check <image-digest>",
              .short_help = "Check compliance status for an image",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "status",
              .short_help = "List deployed workloads with compliance summary",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      ComplyReportCommand(),
  };
  return group;
}

}  // namespace

std::vector<Command> LedgerCommands() {
  // Each group has its own --json variable: only one command runs per invocation, but keeping
  // them apart means a handler reads exactly the flag of its own group.
  return {
      attest_command(std::make_shared<LedgerOutputOptions>()),
      audit_command(std::make_shared<LedgerOutputOptions>()),
      comply_command(std::make_shared<LedgerOutputOptions>()),
      Command{.use = "provenance <image-digest>",
              .short_help = "Show image provenance chain",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
  };
}

}  // namespace tessaline::cli
