// Record levels and the configuration words that choose them.
#pragma once

#include <string_view>

namespace tessaline::logging {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "debug", "warn" or "warning", "error"; any other word (or none) is info. Case-sensitive.
Level ParseLevel(std::string_view word);
// DEBUG, INFO, WARN, ERROR.
std::string_view LevelName(Level level);

}  // namespace tessaline::logging
