/*
 * Maps configuration words to levels and levels to the names written in records. Both directions
 * fall back to info rather than failing.
 */
#include "logging/level.hpp"

namespace tessaline::logging {

Level ParseLevel(std::string_view word) {
  if (word == "debug") return Level::Debug;
  if (word == "warn" || word == "warning") return Level::Warn;
  if (word == "error") return Level::Error;
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "INFO";
}

}  // namespace tessaline::logging
