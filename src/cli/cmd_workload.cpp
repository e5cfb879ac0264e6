/*
 * Builds the workload group by copying existing top-level commands under new use lines, so each
 * sub-command runs the same handler with the same argument rule. Targets are found by the first
 * word of their use line, and the copies are taken when the group is built, so later changes to
 * top_level are not seen. Both status and inspect point at the top-level status command.
 */
#include "cli/cmd_workload.hpp"

#include <string_view>

namespace tessaline::cli {

namespace {

// A linear scan that returns the first command whose name matches, or null when none does.
const Command* find_command(const std::vector<Command>& commands, std::string_view name) {
  for (const Command& command : commands) {
    if (command.name() == name) return &command;
  }
  return nullptr;
}

// A new command that behaves like `target` but has its own use line and short help. The
// target's local flags are deliberately not carried over.
Command alias_of(const std::vector<Command>& top_level, std::string_view target_name,
                 const char* use, const char* short_help) {
  Command alias{.use = use, .short_help = short_help};
  // Only the argument rule, usage silencing and handler are copied; silence_errors, interspersed
  // and children keep their defaults.
  if (const Command* target = find_command(top_level, target_name)) {
    alias.args = target->args;
    alias.silence_usage = target->silence_usage;
    alias.handler = target->handler;
  } else {
    // A missing target still yields a listed alias, and running it fails with a "not implemented"
    // error.
    alias.handler = NotImplemented;
  }
  return alias;
}

}  // namespace

Command WorkloadCommand(const std::vector<Command>& top_level) {
  Command group{.use = "workload",
                .short_help = "Manage workloads (start, stop, status, list, inspect)",
                .long_help =
                    "Manage workloads (start, stop, status, list, inspect).\n\n"
                    "Each sub-command is equivalent to the corresponding top-level verb:\n"
                    "  tessaline workload start    = tessaline start\n"
                    "  tessaline workload stop     = tessaline stop\n"
                    "  tessaline workload status   = tessaline status\n"
                    "  tessaline workload inspect  = tessaline status\n"
                    "  tessaline workload list     = tessaline list"};
  group.children = {
      alias_of(top_level, "start", "start <manifest-id>", "Start a workload"),
      alias_of(top_level, "stop", "stop <manifest-id>", "Stop a workload"),
      alias_of(top_level, "status", "status <manifest-id>", "Show workload status"),
      alias_of(top_level, "status", "inspect <manifest-id>",
               "Show workload status (alias for status)"),
      alias_of(top_level, "list", "list", "List all workloads"),
  };
  return group;
}

}  // namespace tessaline::cli
