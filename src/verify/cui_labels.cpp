/*
 * The label test itself is delegated to the compliance labels, and a manifest with no labels never
 * counts.
 */
#include "verify/cui_labels.hpp"

namespace tessaline::verify {

bool HasCUILabels(const shared::TessalineManifest& manifest) {
  const auto& labels = manifest.Metadata.ComplianceLabels;
  return labels.has_value() && labels->carries_controlled_data();
}

}  // namespace tessaline::verify
