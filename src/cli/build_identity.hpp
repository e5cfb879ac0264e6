// The build identity fixed when the program is built: the version, the short commit it was built
// from ("unknown" outside a git checkout) and the build time (RFC 3339, UTC, to the second).
#pragma once

#include <string_view>

namespace tessaline::cli {

struct BuildIdentity {
  std::string_view version;
  std::string_view commit;
  std::string_view build_time;
};

const BuildIdentity& GetBuildIdentity();

}  // namespace tessaline::cli
