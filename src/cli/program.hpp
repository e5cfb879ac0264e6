// One invocation of the program: parse the command line, run start-up, run the handler, and turn
// a failure into the error report and exit status 1.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/process_state.hpp"
#include "cli/tree.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

struct ProgramIO {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool stdout_is_terminal = false;
};

// Builds the process-wide state from the parsed global flags.
using Startup = std::function<util::Result<std::unique_ptr<ProcessState>>(const GlobalOptions&)>;

// Runs the command that `words` (the arguments after the program name) select in `tree`, whose
// global flags fill `globals`. Returns the exit status.
int RunCommandLine(CommandTree& tree, const GlobalOptions& globals,
                   const std::vector<std::string>& words, const ProgramIO& io,
                   const Startup& startup);

// The program: the tessaline tree and the real start-up.
int RunProgram(const std::vector<std::string>& words, const ProgramIO& io);

// Whether start-up is skipped for the command at the end of `chain`: it or an ancestor is
// named version.
bool SkipsStartup(const std::vector<const Command*>& chain);

}  // namespace tessaline::cli
