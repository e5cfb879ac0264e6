// Runs a function in a forked child so that a Landlock restriction it installs stays there. The
// child reports through a pipe; the parent gets its text and exit status.
#pragma once

#include <functional>
#include <string>

namespace tessaline::landlock::testing {

struct ChildOutcome {
  int exit_status = -1;  // -1 when the child did not exit normally
  std::string report;
};

// `body` gets a writer for the report and returns the child's exit status.
ChildOutcome run_in_child(const std::function<int(std::string& report)>& body);

}  // namespace tessaline::landlock::testing
