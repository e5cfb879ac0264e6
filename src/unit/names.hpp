// The systemd-facing names of a container, all formed from its sanitized manifest ID.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::unit {

// The manifest ID with every "/" and then every ":" replaced by "-": myorg/app:1.0 gives
// myorg-app-1.0 (as does myorg-app-1.0 itself).
std::string SanitizedID(std::string_view manifest_id);

// tessaline-<sanitized ID>: the machine name, and the stem of the unit and settings files.
std::string MachineName(std::string_view manifest_id);

// tessaline-<sanitized ID>.service
std::string UnitFileName(std::string_view manifest_id);

// tessaline-<sanitized ID>.nspawn
std::string SettingsFileName(std::string_view manifest_id);

}  // namespace tessaline::unit
