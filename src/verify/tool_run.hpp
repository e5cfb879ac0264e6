// Running cosign or gpg under the caller's context: no shell, outputs captured, killed when the
// context's deadline passes, and every way of failing described in one error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "verify/enforcement_context.hpp"

namespace tessaline::verify {

struct ToolRun {
  // Absent when the tool ran and exited with status 0. Otherwise why it did not: the start error
  // (`exec: "cosign": executable file not found in $PATH`), "exit status 1", "signal: killed", or
  // "context deadline exceeded" (ErrDeadlineExceeded).
  std::optional<util::Error> failure;
  std::string stdout_data;
  std::string stderr_data;
};

ToolRun RunTool(const EnforcementContext& context, std::vector<std::string> argv);

}  // namespace tessaline::verify
