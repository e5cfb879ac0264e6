/*
 * Output::open maps the words for the standard streams to unowned descriptors. Any other path is
 * opened as a file for appending, and its descriptor is kept in m_owned so it lives as long as the
 * Output. write_line is the only writer. An Output whose m_fd is below zero, as discard builds it,
 * drops every line.
 */
#include "logging/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fs.hpp"
#include "util/quote.hpp"

namespace tessaline::logging {
namespace {

constexpr mode_t k_log_file_mode = 0644;

util::Error open_error(const std::string& path, int err) {
  util::Error cause = util::SysError("open", path, err);
  std::string message = fmt::format("open log output {}: {}", util::Quote(path), cause.message());
  return util::WrapAs(std::move(cause), std::move(message));
}

}  // namespace

util::Result<std::shared_ptr<Output>> Output::open(const std::string& path) {
  if (path.empty() || path == "stdout") return for_descriptor(STDOUT_FILENO);
  if (path == "stderr") return for_descriptor(STDERR_FILENO);

  constexpr int k_flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // A new file gets exactly 0644 whatever the umask; an existing one keeps its mode.
  util::UniqueFd fd(::open(path.c_str(), k_flags | O_CREAT | O_EXCL, k_log_file_mode));
  if (fd) {
    // Because of O_EXCL, this branch runs only for a file this call just created, so fchmod never
    // changes an existing file's mode.
    if (::fchmod(fd.get(), k_log_file_mode) != 0) return util::Fail(open_error(path, errno));
  } else if (errno == EEXIST) {
    fd.reset(::open(path.c_str(), k_flags));
    if (!fd) return util::Fail(open_error(path, errno));
  } else {
    return util::Fail(open_error(path, errno));
  }
  std::shared_ptr<Output> output(new Output());
  // The raw descriptor is copied before the move into m_owned, so write_line uses m_fd alike for
  // owned and unowned descriptors.
  output->m_fd = fd.get();
  output->m_owned = std::move(fd);
  return output;
}

std::shared_ptr<Output> Output::discard() { return std::shared_ptr<Output>(new Output()); }

std::shared_ptr<Output> Output::for_descriptor(int fd) {
  std::shared_ptr<Output> output(new Output());
  output->m_fd = fd;
  return output;
}

void Output::write_line(std::string_view line) {
  // The discard check comes before the lock, so dropped lines never take it.
  if (m_fd < 0) return;
  std::lock_guard<std::mutex> hold(m_lock);
  // A log line that cannot be written has nowhere else to be reported.
  (void)util::WriteAll(m_fd, line, "log output");
}

}  // namespace tessaline::logging
