#include "cli/build_identity.hpp"

// Written by src/cli/build_identity.cmake on every build.
#include "cli/build_identity_values.hpp"

namespace tessaline::cli {

const BuildIdentity& GetBuildIdentity() {
  static const BuildIdentity identity{TESSALINE_BUILD_VERSION, TESSALINE_BUILD_COMMIT,
                                      TESSALINE_BUILD_TIME};
  return identity;
}

}  // namespace tessaline::cli
