// cas: the content-addressable blob store.
#pragma once

#include <iosfwd>
#include <vector>

#include "cli/command.hpp"
#include "config/config.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

Command CasCommand();

// `cas stats`: the number and total size of the files under the configured CAS root.
util::Result<void> RunCasStats(const config::Config& config, std::ostream& out);

// `cas cleanup [--dry-run]`: lists, and unless `dry_run` removes, the blobs no stored manifest
// names.
util::Result<void> RunCasCleanup(const config::Config& config, bool dry_run, std::ostream& out);

}  // namespace tessaline::cli
