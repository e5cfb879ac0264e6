// One log record: its time, level, message and attributes in order.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "logging/level.hpp"
#include "logging/value.hpp"

namespace tessaline::logging {

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string message;
  std::vector<Attr> attrs;
};

}  // namespace tessaline::logging
