#include "verify/tool_run.hpp"

#include <string.h>

#include <utility>

#include "util/process.hpp"

namespace tessaline::verify {
namespace {

std::string signal_name(int signal_number) {
  const char* description = ::sigdescr_np(signal_number);
  if (description == nullptr) return "signal " + std::to_string(signal_number);
  std::string text = description;
  // "Killed" reads "killed" in an error message.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

ToolRun run_tool(const EnforcementContext& context, std::vector<std::string> argv) {
  ToolRun run;
  auto limit = context.time_limit();
  if (!limit) {
    run.failure = std::move(limit).error();
    return run;
  }
  util::ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = *limit;
  auto result = util::RunProcess(options);
  if (!result) {
    run.failure = std::move(result).error();
    return run;
  }
  run.stdout_data = std::move(result->stdout_data);
  run.stderr_data = std::move(result->stderr_data);
  if (result->timed_out) {
    run.failure = util::Error(ErrDeadlineExceeded.name).with_identity(ErrDeadlineExceeded);
  } else if (result->term_signal != 0) {
    run.failure = util::Errorf("signal: {}", signal_name(result->term_signal));
  } else if (result->exit_code != 0) {
    run.failure = util::Errorf("exit status {}", result->exit_code);
  }
  return run;
}

}  // namespace tessaline::verify
