/*
 * Runs the cas stats and cas cleanup commands over the configured store, printing to the given
 * stream. CasCommand builds the command tree, where each handler calls one of the Run functions
 * with the process's config. Failures from the store are wrapped with the command's own wording.
 */
#include "cli/cmd_cas.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

#include "cli/process_state.hpp"
#include "fetch/blob_fetcher.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

constexpr double k_bytes_per_mb = 1048576.0;

// The cas commands read and clean the store; downloads, when any, go to the configured CDN.
fetch::BlobFetcher cas_fetcher(const config::Config& config) {
  return fetch::NewBlobFetcher(config.CDNURL, config.CASDirectory);
}

}  // namespace

util::Result<void> RunCasStats(const config::Config& config, std::ostream& out) {
  auto stats = cas_fetcher(config).GetStats();
  if (!stats) return util::Fail(util::Wrap(stats.error(), "failed to get stats"));
  fmt::print(out, "Total blobs: {}\n", stats->TotalBlobs);
  fmt::print(out, "Total size: {:.2f} MB\n",
             static_cast<double>(stats->TotalSize) / k_bytes_per_mb);
  return {};
}

util::Result<void> RunCasCleanup(const config::Config& config, bool dry_run, std::ostream& out) {
  auto removed = cas_fetcher(config).Cleanup(config.ManifestStore, dry_run);
  if (!removed) return util::Fail(util::Wrap(removed.error(), "failed to cleanup"));
  // An empty result prints one line and no header, in dry runs as well.
  if (removed->empty()) {
    out << "No orphaned blobs found.\n";
    return {};
  }
  if (dry_run) {
    fmt::print(out, "Would remove {} orphaned blobs:\n", removed->size());
  } else {
    fmt::print(out, "Removed {} orphaned blobs:\n", removed->size());
  }
  // Whoever can write into the store chooses these names.
  for (const auto& path : *removed) fmt::print(out, "  {}\n", util::QuoteIfNeeded(path));
  return {};
}

Command CasCommand() {
  Command group{.use = "cas", .short_help = "Manage content-addressable storage"};

  Command stats{.use = "stats", .short_help = "Show CAS statistics", .args = ArgRule::any()};
  stats.handler = [](const Invocation& invocation) -> util::Result<void> {
    return RunCasStats(invocation.state->config, invocation.out);
  };

  // The flags callback binds --dry-run to this bool while the command line is parsed, and the
  // handler reads it afterwards. Both lambdas hold the same shared bool, so it outlives the
  // function and every copy of the Command.
  auto dry_run = std::make_shared<bool>(false);
  Command cleanup{.use = "cleanup", .short_help = "Remove orphaned blobs", .args = ArgRule::any()};
  cleanup.flags = [dry_run](CLI::App& app) {
    app.add_flag("--dry-run", *dry_run, "Show what would be deleted without deleting");
  };
  cleanup.handler = [dry_run](const Invocation& invocation) -> util::Result<void> {
    return RunCasCleanup(invocation.state->config, *dry_run, invocation.out);
  };

  group.children = {std::move(stats), std::move(cleanup)};
  return group;
}

}  // namespace tessaline::cli
