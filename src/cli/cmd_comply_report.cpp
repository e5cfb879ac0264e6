/*
 * Defines `comply report`. CLI11 parses the flags into a shared ReportOptions, which become
 * generator options; a report is generated through a ledger client, rendered in the chosen format
 * into a string, and then written to standard output or to a file. Warnings, including the
 * demonstration-data notice, go to standard error with control characters escaped. The flags
 * lambda and the handler share one options object, so parsing must fill it before the handler
 * reads it.
 */
#include "cli/cmd_comply_report.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/ledger_client.hpp"
#include "cli/process_state.hpp"
#include "config/config.hpp"
#include "report/generator.hpp"
#include "report/renderer.hpp"
#include "report/report_file.hpp"
#include "util/quote.hpp"
#include "util/strings.hpp"

namespace tessaline::cli {

namespace {

// `format` defaults to text. An empty `output` means standard output, and empty `images` or
// `frameworks` become empty lists.
struct ReportOptions {
  std::string format = "text";
  std::string output;
  std::string images;
  std::string frameworks;
  std::string title;
  bool no_color = false;
};

// "a, b,,c " as {"a", "b", "c"}: items trimmed, empty ones dropped.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = util::TrimSpace(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    // The last item has no comma after it, and substr(0, npos) has already taken it whole, so the
    // loop ends here. For example, "a,,b" yields "a", drops the empty middle item, then yields
    // "b".
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

util::Result<void> run_report(const Invocation& invocation, const ReportOptions& options) {
  // Without process state the client is created with a null config, and NewLedgerClient decides
  // what that means.
  auto client = NewLedgerClient(invocation.state != nullptr ? &invocation.state->config : nullptr);
  report::GenerateOptions generate{.Images = split_list(options.images),
                                   .Frameworks = split_list(options.frameworks),
                                   .Title = options.title};
  auto generated = report::NewGenerator(client.get()).Generate(generate);
  if (!generated) return util::Fail(util::Wrap(generated.error(), "generate report"));
  const report::Report& report = *generated;
  // A demonstration report still renders and the command still succeeds; only this warning on
  // standard error tells the user the data is not for this node.
  if (report.Demo) {
    fmt::print(invocation.err,
               "Warning: the ledger could not be asked ({}); the report holds demonstration data, "
               "not results for this node\n",
               util::EscapeControls(report.DemoReason));
  }
  for (const std::string& warning : report.Warnings)
    fmt::print(invocation.err, "Warning: {}\n", util::EscapeControls(warning));

  // The format is only checked here, after generation, so an unknown --format still costs a full
  // report generation before it fails.
  auto renderer = report::RendererFor(options.format, options.no_color);
  if (!renderer) {
    return util::Failf("unknown format {} (use: text, html, json, xccdf)",
                       util::Quote(options.format));
  }
  // Rendered whole before anything is written, so a failure leaves no partial report behind.
  std::string document;
  if (auto rendered = renderer->Render(document, report); !rendered)
    return util::Fail(util::Wrap(rendered.error(), "render report"));

  if (options.output.empty()) {
    invocation.out << document;
    invocation.out.flush();
    // Checked after the flush, so a failed write to standard output becomes a command failure
    // instead of a silently truncated report.
    if (!invocation.out) return util::Failf("write report: standard output failed");
    return {};
  }
  if (auto written = report::WriteReportFile(options.output, document); !written)
    return util::Fail(util::Wrap(written.error(), "create output file"));
  // The confirmation goes to standard error, matching the warnings above.
  fmt::print(invocation.err, "Report written to {}\n", options.output);
  return {};
}

}  // namespace

Command ComplyReportCommand() {
  // The flags lambda writes the parsed values into this shared object, and the handler later reads
  // them through its own captured copy of the pointer.
  auto options = std::make_shared<ReportOptions>();
  Command command{.use = "report",
                  .short_help = "Generate a compliance report",
                  .long_help =
                      "Generate a compliance report over the ledger's images as text, HTML, JSON "
                      "or XCCDF. When the ledger cannot be reached the report holds demonstration "
                      "data, says so in its title and warns on standard error.",
                  .args = ArgRule::any()};
  command.flags = [options](CLI::App& app) {
    app.add_option("--format", options->format, "Output format: text, html, json or xccdf")
        ->capture_default_str();
    app.add_option("-o,--output", options->output, "Write the report to this file");
    app.add_option("--images", options->images, "Comma-separated images to report on");
    app.add_option("--framework", options->frameworks,
                   "Filter by framework (eu-ai-act, nist-ai-rmf, iso-42001, nist-800-171, "
                   "cmmc-l2, iron-bank)");
    app.add_option("--title", options->title, "Custom report title");
    app.add_flag("--no-color", options->no_color, "Disable ANSI colours in text output");
  };
  command.handler = [options](const Invocation& invocation) {
    return run_report(invocation, *options);
  };
  return command;
}

}  // namespace tessaline::cli
