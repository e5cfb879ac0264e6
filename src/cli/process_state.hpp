// The process-wide state that start-up sets once and every handler only reads.
#pragma once

#include "config/config.hpp"
#include "config/trust_policy.hpp"
#include "logging/logger.hpp"

namespace tessaline::cli {

struct ProcessState {
  config::Config config;
  // The configured logger, or a discarding one when its output could not be opened.
  logging::Logger logger;
  config::TrustPolicy trust_policy;
};

}  // namespace tessaline::cli
