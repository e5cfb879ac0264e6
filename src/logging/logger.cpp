/*
 * Logger stamps a Record with the current time and hands it to its shared Handler, which filters
 * by level and writes the line. Every entry point checks Enabled first, so nothing is built for a
 * disabled level, and a Logger without a handler logs nothing. New, NewDiscard and Default each
 * pair a Handler with an Output: a configured stream or file, a discarding one, or standard error.
 */
#include "logging/logger.hpp"

#include <unistd.h>

#include <utility>

namespace tessaline::logging {

Logger::Logger(std::shared_ptr<Handler> handler, Clock clock)
    : m_handler(std::move(handler)), m_clock(std::move(clock)) {}

// An injected clock replaces the system clock. The same clock stamps record times, event_time and
// audit_time.
std::chrono::system_clock::time_point Logger::now() const {
  return m_clock ? m_clock() : std::chrono::system_clock::now();
}

bool Logger::Enabled(Level level) const { return m_handler && m_handler->enabled(level); }

void Logger::log_attrs(Level level, std::string_view message, std::vector<Attr> attrs) const {
  if (!Enabled(level)) return;
  Record record{now(), level, std::string(message), std::move(attrs)};
  m_handler->handle(record);
}

void Logger::ContainerEvent(std::string_view event, std::string_view container_id,
                            std::vector<Attr> extra) const {
  // This check is also done here so the attribute vector is not built when info is disabled.
  if (!Enabled(Level::Info)) return;
  std::vector<Attr> attrs;
  attrs.reserve(3 + extra.size());
  attrs.push_back({"event", event});
  attrs.push_back({"container_id", container_id});
  // event_time comes from its own call to now(), so it can differ slightly from the record's time
  // taken in log_attrs.
  attrs.push_back({"event_time", now()});
  for (Attr& attr : extra) attrs.push_back(std::move(attr));
  log_attrs(Level::Info, "container lifecycle event", std::move(attrs));
}

void Logger::Audit(std::string_view action, std::string_view actor, std::string_view container_id,
                   const std::map<std::string, std::string>& parameters, std::string_view result,
                   std::string_view error_text) const {
  if (!Enabled(Level::Info)) return;
  std::vector<Attr> attrs;
  attrs.reserve(6 + parameters.size());
  attrs.push_back({"audit_action", action});
  attrs.push_back({"audit_actor", actor});
  attrs.push_back({"audit_result", result});
  attrs.push_back({"audit_time", now()});
  if (!container_id.empty()) attrs.push_back({"container_id", container_id});
  if (!error_text.empty()) attrs.push_back({"error", error_text});
  // Parameters follow the fixed attributes in the map's key order, each key prefixed. For example,
  // {"image": "x"} adds param.image=x.
  for (const auto& [name, value] : parameters) attrs.push_back({"param." + name, value});
  log_attrs(Level::Info, "audit", std::move(attrs));
}

util::Result<Logger> New(std::string_view level, std::string_view format,
                         const std::string& output_path, Clock clock) {
  TRY_ASSIGN(std::shared_ptr<Output> output, Output::open(output_path));
  // Only the exact word "text" selects key=value lines; the plain layout is never chosen here.
  Layout layout = format == "text" ? Layout::Text : Layout::JSON;
  return Logger(std::make_shared<Handler>(layout, ParseLevel(level), std::move(output)),
                std::move(clock));
}

Logger NewDiscard() {
  return Logger(std::make_shared<Handler>(Layout::JSON, Level::Info, Output::discard()));
}

const Logger& Default() {
  // A function-local static, built on the first call and shared afterwards. Its Output writes to
  // standard error without owning it.
  static const Logger k_default(
      std::make_shared<Handler>(Layout::Plain, Level::Info, Output::for_descriptor(STDERR_FILENO)));
  return k_default;
}

}  // namespace tessaline::logging
