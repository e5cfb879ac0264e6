// Temporary files handed to an external tool (content, signature, certificate): created
// exclusively with owner-only permissions and removed when the owner goes away, on every path.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::verify {

// $TMPDIR when set and non-empty, else "/tmp".
std::string SystemTempDir();

class ToolTempFile {
 public:
  // Creates <dir>/<prefix><six random characters><suffix> with mode exactly 0600; `dir` empty
  // means SystemTempDir(). Error: "mkstemp <pattern>: <cause>" and the like.
  static util::Result<ToolTempFile> Create(const std::string& dir, std::string_view prefix,
                                           std::string_view suffix = "");

  ToolTempFile(ToolTempFile&& other) noexcept;
  ToolTempFile& operator=(ToolTempFile&& other) noexcept;
  ToolTempFile(const ToolTempFile&) = delete;
  ToolTempFile& operator=(const ToolTempFile&) = delete;
  ~ToolTempFile();

  const std::string& path() const { return m_path; }

  // Writes all of `data` and closes the file; it stays in place until the owner goes away.
  util::Result<void> write(std::string_view data);

 private:
  ToolTempFile(std::string path, util::UniqueFd fd)
      : m_path(std::move(path)), m_fd(std::move(fd)) {}
  void remove();

  std::string m_path;
  util::UniqueFd m_fd;
};

}  // namespace tessaline::verify
