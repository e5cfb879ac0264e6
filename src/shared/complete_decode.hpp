// The manifest decode with the complete reader alone. UnmarshalJSON reads well-formed input with
// a faster reader and hands everything else to this one; its outcome must always be the one this
// gives, which tests and fuzzing compare.
#pragma once

#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::shared {

// As manifest.UnmarshalJSON(data), through the complete reader only.
util::Result<void> UnmarshalWithCompleteReader(TessalineManifest& manifest, std::string_view data);

}  // namespace tessaline::shared
