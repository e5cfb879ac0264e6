// Record layouts: one JSON object per line, key=value text, and the plain lines of the process's
// default logger.
#pragma once

#include <memory>
#include <string>

#include "logging/level.hpp"
#include "logging/output.hpp"
#include "logging/record.hpp"

namespace tessaline::logging {

enum class Layout {
  // {"time":"<RFC 3339, nanoseconds>","level":"INFO","msg":"...",<attributes>}
  JSON,
  // time=<RFC 3339, milliseconds> level=INFO msg=... <attributes>
  Text,
  // 2024/05/01 12:00:00 INFO message key=value (local time)
  Plain,
};

// The line (ending in a line feed) that `layout` makes of `record`.
std::string FormatRecord(Layout layout, const Record& record);

class Handler {
 public:
  Handler(Layout layout, Level level, std::shared_ptr<Output> output)
      : m_layout(layout), m_level(level), m_output(std::move(output)) {}

  bool enabled(Level level) const { return level >= m_level; }
  // Writes `record` when its level is enabled.
  void handle(const Record& record) const;

  Layout layout() const { return m_layout; }
  Level level() const { return m_level; }

 private:
  Layout m_layout;
  Level m_level;
  std::shared_ptr<Output> m_output;
};

}  // namespace tessaline::logging
