/*
 * Runs an external tool with the context's time limit as its timeout and folds every outcome,
 * including a missing limit or a failed start, into one ToolRun.
 */
#include "verify/tool_run.hpp"

#include <utility>

#include "util/process.hpp"

namespace tessaline::verify {

ToolRun RunTool(const EnforcementContext& context, std::vector<std::string> argv) {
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
  // The outputs are kept even when the run counts as failed, so callers can show what the tool
  // printed.
  run.stdout_data = std::move(result->stdout_data);
  run.stderr_data = std::move(result->stderr_data);
  // A timeout is reported as ErrDeadlineExceeded rather than as the kill signal.
  if (result->timed_out) {
    run.failure = util::Error(ErrDeadlineExceeded.name).with_identity(ErrDeadlineExceeded);
  } else {
    run.failure = util::ExitError(*result);
  }
  return run;
}

}  // namespace tessaline::verify
