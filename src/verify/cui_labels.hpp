// Controlled-information labels: whether a manifest says the image handles data that must never
// run unsigned on a production node.
#pragma once

#include "shared/manifest.hpp"

namespace tessaline::verify {

// The manifest's metadata has compliance labels naming a CUI category, a data classification or
// a FedRAMP impact, a CMMC or PCI DSS level above 0, or HIPAA compliance. Export control,
// handling caveats, PII handling and custom labels do not count.
bool HasCUILabels(const shared::TessalineManifest& manifest);

}  // namespace tessaline::verify
