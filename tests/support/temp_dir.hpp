// A per-test temporary directory: removed when the test passes, kept (and its path printed) when
// it fails, so the files a failing test left can be inspected.
#pragma once

#include <filesystem>
#include <string>

namespace tessaline::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  // path() / relative, as a string.
  std::string operator/(const std::string& relative) const { return (m_path / relative).string(); }
  // Writes `content` to path()/relative (creating parents) and returns the full path.
  std::string write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace tessaline::testing
