/*
 * Defines the version command, which prints the build identity's version, commit and build time
 * plus a fixed runtime line, without reading the process state.
 */
#include "cli/cmd_version.hpp"

#include <fmt/format.h>

#include <ostream>

#include "cli/build_identity.hpp"

namespace tessaline::cli {

Command VersionCommand() {
  Command command{.use = "version", .short_help = "Show version information"};
  command.handler = [](const Invocation& invocation) -> util::Result<void> {
    const BuildIdentity& identity = GetBuildIdentity();
    invocation.out << fmt::format("Tessaline {}\n", identity.version)
                   << fmt::format("  Commit:  {}\n", identity.commit)
                   << fmt::format("  Built:   {}\n", identity.build_time)
                   << "  Runtime: systemd-nspawn\n";
    // Flushed before returning, so the lines are written out at once.
    invocation.out.flush();
    return {};
  };
  return command;
}

}  // namespace tessaline::cli
