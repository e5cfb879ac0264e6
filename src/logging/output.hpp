// Where records go: a file descriptor shared by every record of the process. Each line is written
// whole under a lock, so records of several threads never interleave.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::logging {

class Output {
 public:
  // "" or "stdout" is standard output, "stderr" standard error; anything else is a file opened
  // for appending and created with mode 0644 when missing.
  // Error: "open log output <quoted path>: <cause>".
  static util::Result<std::shared_ptr<Output>> open(const std::string& path);
  // Records written here are dropped.
  static std::shared_ptr<Output> discard();
  // Writes to `fd` without owning it.
  static std::shared_ptr<Output> for_descriptor(int fd);

  // Writes `line` (which ends in a line feed) in one piece. Failures are dropped: a log record
  // that cannot be written must not stop the work it describes.
  void write_line(std::string_view line);

 private:
  Output() = default;

  std::mutex m_lock;
  int m_fd = -1;
  util::UniqueFd m_owned;
};

}  // namespace tessaline::logging
