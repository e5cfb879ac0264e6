/*
 * Creates temporary files with mkostemps and ties each one's lifetime to a move-only owner.
 * remove() unlinks the path, and both the destructor and move assignment call it. A moved-from
 * owner has an empty path, so it removes nothing. write() is one-shot because it closes the
 * descriptor; the path then stays in place for a tool to read.
 */
#include "verify/tool_temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/fs.hpp"

namespace tessaline::verify {

std::string SystemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

util::Result<ToolTempFile> ToolTempFile::Create(const std::string& dir, std::string_view prefix,
                                                std::string_view suffix) {
  std::string base = dir.empty() ? SystemTempDir() : dir;
  // One trailing slash is dropped so that "/tmp/" does not produce "/tmp//". A lone "/" is kept as
  // it is.
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/";
  pattern.append(prefix);
  pattern += "XXXXXX";
  pattern.append(suffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // The suffix length tells mkostemps where the six X's end. O_CLOEXEC keeps the descriptor out of
  // tools started later.
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return util::Fail(util::SysError("mkstemp", pattern, errno));
  // The owner is built before fchmod, so a failure there still unlinks the new file when `file`
  // goes away.
  ToolTempFile file(std::string(name.data()), util::UniqueFd(fd));
  // mkstemp already asks for 0600; the explicit mode does not depend on the C library.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    return util::Fail(util::SysError("chmod", file.m_path, errno));
  }
  return file;
}

ToolTempFile::ToolTempFile(ToolTempFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::move(other.m_fd)) {
  other.m_path.clear();
}

ToolTempFile& ToolTempFile::operator=(ToolTempFile&& other) noexcept {
  if (this != &other) {
    remove();
    m_path = std::move(other.m_path);
    m_fd = std::move(other.m_fd);
    other.m_path.clear();
  }
  return *this;
}

ToolTempFile::~ToolTempFile() { remove(); }

void ToolTempFile::remove() {
  // The descriptor is closed before the unlink. A second call does nothing more, because the path
  // is already empty.
  m_fd.reset();
  if (!m_path.empty()) ::unlink(m_path.c_str());
  m_path.clear();
}

util::Result<void> ToolTempFile::write(std::string_view data) {
  // A second write fails, since the first write closed the descriptor.
  if (!m_fd.valid()) return util::Fail(util::Errorf("write {}: file already closed", m_path));
  TRY(util::WriteAll(m_fd.get(), data, m_path));
  if (int err = m_fd.close(); err != 0) return util::Fail(util::SysError("close", m_path, err));
  return {};
}

}  // namespace tessaline::verify
