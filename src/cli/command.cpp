/*
 * Implements the command helpers: a command's name is its use line's first word, children are
 * found by that name, and NotImplemented reports the command path.
 */
#include "cli/command.hpp"

#include <string>

namespace tessaline::cli {

std::string Command::name() const {
  // Without a space, find returns npos and substr keeps the whole use line: "list" stays "list",
  // while "create <name>" gives "create".
  const auto end = use.find(' ');
  return use.substr(0, end);
}

const Command* Command::find_child(std::string_view child_name) const {
  for (const Command& child : children) {
    if (child.name() == child_name) return &child;
  }
  return nullptr;
}

util::Result<void> NotImplemented(const Invocation& invocation) {
  // The path without the program's own name: "not implemented: cas stats".
  std::string_view path = invocation.command_path;
  // A path with no space is reported whole.
  if (const auto space = path.find(' '); space != std::string_view::npos) {
    path.remove_prefix(space + 1);
  }
  return util::Failf("not implemented: {}", path);
}

}  // namespace tessaline::cli
