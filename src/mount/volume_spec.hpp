// The volume specification text of an instance: "source:target[:options]" items separated by
// ";", options separated by "," (ro, rw, readonly, readwrite, nodev, dev, nosuid, suid, noexec,
// exec, create; letter case ignored, later ones win).
#pragma once

#include <string_view>
#include <vector>

#include "mount/volume.hpp"
#include "util/error.hpp"

namespace tessaline::mount {

// One item. Errors: "empty volume spec", "volume spec must be source:target[:options], got <q>",
// "unknown volume option <q> in spec <q>".
util::Result<Volume> ParseVolumeSpec(std::string_view item);

// The whole text; empty items are skipped, so an empty text is no volumes. Error:
// "invalid volume spec: <item error>".
util::Result<std::vector<Volume>> ParseVolumeSpecs(std::string_view text);

// Validate() of each volume ("volume[<i>] (<source>:<target>): <reason>"), then no two targets
// alike once cleaned ("duplicate target path <q> in volume[<i>] and volume[<j>]") and none inside
// another ("nested mount detected: <inner q> is inside <outer q>").
util::Result<void> ValidateAll(const std::vector<Volume>& volumes);

}  // namespace tessaline::mount
