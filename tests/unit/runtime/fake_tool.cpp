/*
 * Writes an executable shell script that appends its arguments to a per-tool call log before
 * running the test's body. calls and count read that log back, so tests can check which
 * invocations happened.
 */
#include "fake_tool.hpp"

#include <sys/stat.h>

#include <sstream>

#include "support/run_binary.hpp"

namespace tessaline::runtime {

FakeTool::FakeTool(const testing::TempDir& dir, const std::string& name, const std::string& body)
    : m_log(dir / (name + ".calls")) {
  // The quoted log path becomes $calls, so bodies can look for flag files named after it.
  const std::string script = "#!/bin/sh\ncalls=" + testing::ShellQuote(m_log) +
                             "\necho \"$*\" >>\"$calls\"\n" + body + "\n";
  m_path = dir.write("bin/" + name, script);
  ::chmod(m_path.c_str(), 0755);
}

std::vector<std::string> FakeTool::calls() const {
  std::istringstream in(testing::read_file(m_log));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int FakeTool::count(const std::string& verb) const {
  int n = 0;
  for (const std::string& call : calls()) {
    // The verb must match alone or be followed by a space, so counting start never counts restart.
    if (call == verb || call.rfind(verb + " ", 0) == 0) ++n;
  }
  return n;
}

}  // namespace tessaline::runtime
