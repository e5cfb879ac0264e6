// The systemd names of a container, from its manifest ID.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::runtime {

// The manifest ID with every "/" and then every ":" replaced by "-".
std::string SanitizeID(std::string_view manifest_id);

// "tessaline-<sanitized ID>.service".
std::string UnitName(std::string_view manifest_id);

}  // namespace tessaline::runtime
