/*
 * Picks the command words of `exec` out of the positional arguments: everything after the
 * container name, or everything from the position of "--" onward.
 */
#include "cli/container_exec.hpp"

namespace tessaline::cli {

util::Result<std::vector<std::string>> ExecCommandWords(const std::vector<std::string>& args,
                                                        int dash) {
  if (args.empty()) return util::Failf("container name required");
  if (dash < 0) {
    if (args.size() < 2) {
      return util::Failf("no command specified; use: tessaline exec <name> -- <command>");
    }
    // Without "--", args[0] is the container name, so {"web","ls","-l"} gives {"ls","-l"}.
    return std::vector<std::string>(args.begin() + 1, args.end());
  }
  if (static_cast<size_t>(dash) >= args.size()) {
    return util::Failf("no command specified after '--'");
  }
  // With "--", `dash` indexes the first word after it, so {"web","ls"} with dash 1 gives {"ls"}.
  return std::vector<std::string>(args.begin() + dash, args.end());
}

}  // namespace tessaline::cli
