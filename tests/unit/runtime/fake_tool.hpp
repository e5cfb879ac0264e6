// A stand-in for systemctl or journalctl: a shell script that appends its arguments to a call
// log and then runs the body a test gives it.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessaline::runtime {

class FakeTool {
 public:
  // The script lives in `dir`; `body` sees the arguments as "$@" and the call log as $calls.
  FakeTool(const testing::TempDir& dir, const std::string& name, const std::string& body);

  const std::string& path() const { return m_path; }
  // One entry per call: the arguments joined by single spaces.
  std::vector<std::string> calls() const;
  // The calls whose first argument is `verb`.
  int count(const std::string& verb) const;

 private:
  std::string m_path;
  std::string m_log;
};

}  // namespace tessaline::runtime
