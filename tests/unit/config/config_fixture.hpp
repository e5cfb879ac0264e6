// Shared pieces of the configuration tests.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/file_mode.hpp"

namespace tessaline::config {

using tessaline::testing::PermissionsOf;

}  // namespace tessaline::config
