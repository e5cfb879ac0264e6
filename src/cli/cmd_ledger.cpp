/*
 * Builds the attest, audit, comply and provenance command trees that query the ledger. Each leaf
 * handler hands a query function to run_query, which opens a ledger client from the process
 * configuration, runs the query, copies its stdout and stderr text to the invocation and turns its
 * status into the exit code. Flag values live in shared_ptr objects captured both by the flag
 * registrar, which CLI11 fills while parsing, and by the handler, which reads them afterwards. A
 * group's --json object is shared by the group flag and every child handler that reads it.
 */
#include "cli/cmd_ledger.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "cli/cmd_comply_report.hpp"
#include "cli/ledger_client.hpp"
#include "cli/process_state.hpp"
#include "ledgerquery/attestation_queries.hpp"
#include "ledgerquery/audit_queries.hpp"
#include "ledgerquery/compliance_queries.hpp"
#include "ledgerquery/provenance_views.hpp"

namespace tessaline::cli {

namespace {

// One per group, shared by the group's persistent --json flag and its children's handlers; text
// output unless the flag is given.
struct LedgerOutputOptions {
  bool json = false;
};

using Query = std::function<util::Result<ledgerquery::Output>(ledger::Client&)>;
// A query that fails returns its error before anything is printed. On success the query's own
// status becomes the exit code through exit_with, while this function still reports success, so a
// non-zero status from the ledger is never turned into a command error message.
util::Result<void> run_query(const Invocation& invocation, const Query& query) {
  auto client = NewLedgerClient(&invocation.state->config);
  TRY_ASSIGN(const ledgerquery::Output output, query(*client));
  // Standard output is flushed before the error text is written, so when both streams reach one
  // terminal the results come first.
  invocation.out << output.out << std::flush;
  invocation.err << output.err;
  invocation.exit_with(output.status);
  return {};
}

// --json on a group, inherited by every command below it.
FlagRegistrar json_flag(const std::shared_ptr<LedgerOutputOptions>& options) {
  return
      [options](CLI::App& app) { app.add_flag("--json", options->json, "Output in JSON format"); };
}

Command attest_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "attest",
                .short_help = "Manage image attestations",
                .long_help =
                    "Query, verify and list image attestations from the ledger.\n\n"
                    "An attestation proves that an image has been reviewed, signed and "
                    "approved for deployment at a given trust level."};
  group.persistent_flags = json_flag(options);
  using ledgerquery::ListAttestations, ledgerquery::ShowAttestation, ledgerquery::VerifyAttestation;
  // Turns a query of the form (client, digest, json) into a handler. args[0] exists because every
  // child below requires exactly one argument, and the reference capture inside is only used while
  // run_query runs synchronously.
  auto handler = [options](auto query) {
    return [options, query](const Invocation& invocation) {
      return run_query(invocation, [&](ledger::Client& client) {
        return query(client, invocation.args[0], options->json);
      });
    };
  };
  group.children = {
      Command{.use = "show <image-digest>",
              .short_help = "Show attestation details for an image",
              .args = ArgRule::exactly(1),
              .handler = handler(ShowAttestation)},
      Command{.use = "verify <image-digest>",
              .short_help = "Verify attestation signatures",
              .args = ArgRule::exactly(1),
              .handler = handler(VerifyAttestation)},
      Command{.use = "list <image-digest>",
              .short_help = "List all attestations for an image",
              .args = ArgRule::exactly(1),
              .handler = handler(ListAttestations)},
  };
  return group;
}

Command audit_list_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  // CLI11 writes the parsed values into this object and the handler reads the same object
  // afterwards.
  auto list = std::make_shared<ledgerquery::AuditListOptions>();
  Command command{
      .use = "list", .short_help = "List recent deployment events", .args = ArgRule::any()};
  command.flags = [list](CLI::App& app) {
    app.add_option("--since", list->since,
                   "Show events since (duration like 24h, 7d or RFC3339 timestamp)");
    app.add_option("--action", list->action, "Filter by action (deploy, stop, destroy, update)");
    app.add_option("--node", list->node, "Filter by node ID");
    // capture_default_str makes the help text show the limit that AuditListOptions starts with.
    app.add_option("--limit", list->limit, "Maximum number of events to show")
        ->capture_default_str();
    app.add_option("--export", list->export_path, "Export full audit trail to file (JSON)");
  };
  command.handler = [options, list](const Invocation& invocation) {
    // A copy is taken so the group's --json value is merged in without writing back into the
    // parsed options object.
    ledgerquery::AuditListOptions chosen = *list;
    chosen.json = options->json;
    return run_query(invocation, [&](ledger::Client& client) {
      // The current time is read here and handed to the query rather than read inside it.
      return ledgerquery::ListAuditEvents(client, chosen, util::Timestamp::now());
    });
  };
  return command;
}

Command audit_search_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  // Without --cve this stays empty and the empty string is what SearchAuditEvents receives.
  auto cve = std::make_shared<std::string>();
  Command command{
      .use = "search", .short_help = "Search deployments by CVE", .args = ArgRule::any()};
  command.flags = [cve](CLI::App& app) {
    app.add_option("--cve", *cve, "CVE identifier to search for (e.g. CVE-2024-1234)");
  };
  command.handler = [options, cve](const Invocation& invocation) {
    return run_query(invocation, [&](ledger::Client& client) {
      return ledgerquery::SearchAuditEvents(client, *cve, options->json);
    });
  };
  return command;
}

Command audit_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "audit",
                .short_help = "View deployment audit trail",
                .long_help =
                    "Query deployment events from the ledger's audit trail.\n\n"
                    "Every deployment, stop and destruction is recorded with the image "
                    "digest, node, actor and pre-flight results."};
  group.persistent_flags = json_flag(options);
  group.children = {audit_list_command(options), audit_search_command(options)};
  return group;
}

Command comply_command(const std::shared_ptr<LedgerOutputOptions>& options) {
  Command group{.use = "comply",
                .short_help = "Check and report compliance status",
                .long_help =
                    "Query compliance posture from the ledger: framework adherence (NIST "
                    "800-171, CMMC, FedRAMP, HIPAA, PCI-DSS), CVE exposure, SBOM "
                    "availability and attestation status."};
  group.persistent_flags = json_flag(options);
  Command check{.use = "check <image-digest>",
                .short_help = "Check compliance status for an image",
                .args = ArgRule::exactly(1)};
  check.handler = [options](const Invocation& invocation) {
    return run_query(invocation, [&](ledger::Client& client) {
      return ledgerquery::CheckCompliance(client, invocation.args[0], options->json);
    });
  };
  Command status{.use = "status",
                 .short_help = "List deployed workloads with compliance summary",
                 .args = ArgRule::any()};
  status.handler = [options](const Invocation& invocation) {
    return run_query(invocation, [&](ledger::Client& client) {
      return ledgerquery::ListWorkloadCompliance(client, options->json);
    });
  };
  // ComplyReportCommand is built without this group's options object, so its handler does not read
  // the --json value stored here.
  group.children = {
      std::move(check),
      std::move(status),
      ComplyReportCommand(),
  };
  return group;
}

Command provenance_command() {
  struct Flags {
    bool graph = false;
    bool json = false;
  };
  // Unlike the groups, provenance is a single command with its own --json flag rather than an
  // inherited one.
  auto flags = std::make_shared<Flags>();
  Command command{.use = "provenance <image-digest>",
                  .short_help = "Show image provenance chain",
                  .long_help =
                      "Show every step of an image from source to deployment: builds, "
                      "scans, signatures and deployments.\n\n"
                      "Use --graph for a box-and-arrow view and --json for "
                      "machine-readable data.",
                  .args = ArgRule::exactly(1)};
  command.flags = [flags](CLI::App& app) {
    app.add_flag("--graph", flags->graph, "Show ASCII DAG");
    app.add_flag("--json", flags->json, "Output in JSON format");
  };
  command.handler = [flags](const Invocation& invocation) {
    using ledgerquery::ProvenanceView;
    // --json wins when both flags are given; --graph alone picks the graph view, and neither gives
    // plain text.
    const ProvenanceView view = flags->json    ? ProvenanceView::JSON
                                : flags->graph ? ProvenanceView::Graph
                                               : ProvenanceView::Text;
    return run_query(invocation, [&](ledger::Client& client) {
      return ledgerquery::ShowProvenance(client, invocation.args[0], view);
    });
  };
  return command;
}

}  // namespace

std::vector<Command> LedgerCommands() {
  // Each group has its own --json variable: only one command runs per invocation, but keeping
  // them apart means a handler reads exactly the flag of its own group.
  return {
      attest_command(std::make_shared<LedgerOutputOptions>()),
      audit_command(std::make_shared<LedgerOutputOptions>()),
      comply_command(std::make_shared<LedgerOutputOptions>()),
      provenance_command(),
  };
}

}  // namespace tessaline::cli
