// The structured logger of an invocation: operational messages, container lifecycle events and
// audit records.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/handler.hpp"
#include "logging/level.hpp"
#include "logging/value.hpp"
#include "util/error.hpp"

namespace tessaline::logging {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Logger {
 public:
  Logger(std::shared_ptr<Handler> handler, Clock clock = {});

  // Message, then alternating keys and values: Info("pulled", "image", id, "blobs", 12).
  template <typename... KeyValues>
  void Debug(std::string_view message, KeyValues&&... key_values) const {
    log(Level::Debug, message, std::forward<KeyValues>(key_values)...);
  }
  template <typename... KeyValues>
  void Info(std::string_view message, KeyValues&&... key_values) const {
    log(Level::Info, message, std::forward<KeyValues>(key_values)...);
  }
  template <typename... KeyValues>
  void Warn(std::string_view message, KeyValues&&... key_values) const {
    log(Level::Warn, message, std::forward<KeyValues>(key_values)...);
  }
  template <typename... KeyValues>
  void Error(std::string_view message, KeyValues&&... key_values) const {
    log(Level::Error, message, std::forward<KeyValues>(key_values)...);
  }

  template <typename... KeyValues>
  void log(Level level, std::string_view message, KeyValues&&... key_values) const {
    static_assert(sizeof...(KeyValues) % 2 == 0, "keys and values come in pairs");
    if (!Enabled(level)) return;
    std::vector<Attr> attrs;
    attrs.reserve(sizeof...(KeyValues) / 2);
    append_pairs(attrs, std::forward<KeyValues>(key_values)...);
    log_attrs(level, message, std::move(attrs));
  }

  void log_attrs(Level level, std::string_view message, std::vector<Attr> attrs) const;
  bool Enabled(Level level) const;

  // "container lifecycle event" with event, container_id, event_time, then `extra` in order.
  void ContainerEvent(std::string_view event, std::string_view container_id,
                      std::vector<Attr> extra = {}) const;

  // "audit" with audit_action, audit_actor, audit_result, audit_time, container_id (when set),
  // error (when set) and one param.<name> per parameter.
  void Audit(std::string_view action, std::string_view actor, std::string_view container_id,
             const std::map<std::string, std::string>& parameters, std::string_view result,
             std::string_view error_text) const;

 private:
  static void append_pairs(std::vector<Attr>&) {}
  template <typename Key, typename Val, typename... Rest>
  static void append_pairs(std::vector<Attr>& attrs, Key&& key, Val&& value, Rest&&... rest) {
    attrs.push_back(Attr{std::string(std::forward<Key>(key)), Value(std::forward<Val>(value))});
    append_pairs(attrs, std::forward<Rest>(rest)...);
  }

  std::chrono::system_clock::time_point now() const;

  std::shared_ptr<Handler> m_handler;
  Clock m_clock;
};

// The configured logger: `level` as in ParseLevel; `format` "text" gives key=value lines, any
// other JSON lines; `output_path` as in Output::Open. Error: "open log output <path>: <cause>".
util::Result<Logger> New(std::string_view level, std::string_view format,
                         const std::string& output_path, Clock clock = {});

// A JSON logger at info level whose records are dropped (start-up's fallback).
Logger NewDiscard();

// The process's default logger: plain lines on standard error at info level.
const Logger& Default();

}  // namespace tessaline::logging
