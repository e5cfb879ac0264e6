/*
 * Reads instance spec files of KEY=VALUE lines into an ordered map from key to value. SpecParser
 * takes one line per call, counts lines for its error messages and keeps the last value given for
 * each key; take() hands the map over once all lines are fed. feed_lines passes every complete
 * line of a buffer to the parser and returns the unfinished tail. ParseInstanceSpec does this for
 * text already in memory, while loadInstanceSpec reads the file in 16 KiB chunks and carries the
 * tail over to the next chunk.
 */
#include "instance/instance_spec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::instance {
namespace {

// A quoted value loses its quotes only when the same quote closes it, so "abc" gives abc while a
// lone opening quote, as in "abc, is kept as written.
std::string_view parse_value(std::string_view raw) {
  std::string_view value = util::TrimSpace(raw);
  if (value.empty()) return value;
  const char first = value.front();
  if (first == '"' || first == '\'') {
    // Taken whole: no escapes, and a "#" inside stays part of the value.
    if (value.size() >= 2 && value.back() == first) value = value.substr(1, value.size() - 2);
    return value;
  }
  // Only a "#" after a space starts a comment, so a#b stays whole and a b # c gives a b.
  if (const std::size_t comment = value.find(" #"); comment != std::string_view::npos) {
    value = util::TrimSpace(value.substr(0, comment));
  }
  return value;
}

// Feeds lines one at a time, so a file is never held whole in memory and an over-long line is
// refused as soon as it is seen.
class SpecParser {
 public:
  explicit SpecParser(std::string_view path) : m_path(path) {}

  util::Result<void> line(std::string_view raw_line) {
    // Counted before blank and comment lines are skipped, so the numbers in errors match the lines
    // of the file.
    ++m_line_number;
    // The limit applies to the untrimmed line, so surrounding spaces count toward it.
    if (raw_line.size() > k_max_spec_line) return too_long();
    const std::string_view line = util::TrimSpace(raw_line);
    if (line.empty() || line.front() == '#') return {};
    const std::size_t equals = line.find('=');
    // After trimming, a line such as " =x" starts with "=", so its empty key is refused here.
    if (equals == std::string_view::npos || equals == 0) {
      return util::Failf("{}:{}: not a KEY=VALUE line", m_path, m_line_number);
    }
    m_spec[std::string(util::TrimSpace(line.substr(0, equals)))] =
        std::string(parse_value(line.substr(equals + 1)));
    return {};
  }

  tl::unexpected<util::Error> too_long() const {
    return util::Failf("{}: read: line too long (more than {} bytes)", m_path, k_max_spec_line);
  }

  // Moves the map out, so it is meant to be called once, after the last line.
  InstanceSpec take() { return std::move(m_spec); }

 private:
  std::string_view m_path;
  std::size_t m_line_number = 0;
  InstanceSpec m_spec;
};

// Splits `text` at line feeds and feeds every complete line; returns the unfinished rest.
util::Result<std::string_view> feed_lines(SpecParser& parser, std::string_view text) {
  for (;;) {
    const std::size_t end = text.find('\n');
    // The rest is empty when the text ends with a line feed.
    if (end == std::string_view::npos) return text;
    TRY(parser.line(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string InstanceSpecPath(std::string_view name, std::string_view spec_dir) {
  std::string path(spec_dir);
  // An empty spec_dir gives the bare relative name, such as "web.env".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  path += k_spec_suffix;
  return path;
}

util::Result<InstanceSpec> ParseInstanceSpec(std::string_view text, std::string_view path) {
  SpecParser parser(path);
  TRY_ASSIGN(const std::string_view rest, feed_lines(parser, text));
  // A last line with no line feed is still parsed.
  if (!rest.empty()) TRY(parser.line(rest));
  return parser.take();
}

util::Result<InstanceSpec> loadInstanceSpec(const std::string& path) {
  auto fd = util::OpenRegularFile(path, k_max_spec_size);
  if (!fd) {
    if (fd.error().sys_errno() == ENOENT) return util::Failf("instance spec not found: {}", path);
    return util::Fail(std::move(fd).error());
  }
  SpecParser parser(path);
  std::string pending;
  std::size_t total = 0;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return util::Fail(util::Wrap(util::SysError("read", errno), path));
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // The file grew after it was opened.
    if (total > k_max_spec_size) {
      return util::Failf("read {}: file is larger than {} bytes", path, k_max_spec_size);
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    TRY_ASSIGN(const std::string_view rest, feed_lines(parser, pending));
    // Drops the lines already fed, so pending holds only the unfinished line; rest.size() is read
    // before the erase changes the buffer.
    pending.erase(0, pending.size() - rest.size());
    // Refuses a file with no line feeds as soon as its pending line passes the limit, so pending
    // holds at most one 16 KiB chunk more than k_max_spec_line.
    if (pending.size() > k_max_spec_line) return parser.too_long();
  }
  if (!pending.empty()) TRY(parser.line(pending));
  return parser.take();
}

}  // namespace tessaline::instance
