// The text of a container's service unit.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "shared/manifest.hpp"
#include "unit/generator.hpp"

namespace tessaline::unit {

// Every directive in its fixed order. `exec_start` is the nspawn command text, `ownership` the
// ID-mapped mount answer (read only for a read-only root), `desktop_vars` the desktop variables
// (none: null). The manifest must have deployment hints and have passed ValidateUnitFields.
std::string UnitText(const shared::TessalineManifest& manifest, const GeneratorSettings& settings,
                     std::string_view exec_start, std::string_view ownership,
                     const std::map<std::string, std::string>* desktop_vars);

}  // namespace tessaline::unit
