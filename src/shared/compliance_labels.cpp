/*
 * True when any compliance label is given: a label text, a positive level, or the HIPAA flag.
 */
#include "shared/manifest.hpp"

namespace tessaline::shared {

bool ComplianceLabels::carries_controlled_data() const {
  return !CUICategory.empty() || !DataClassification.empty() || !FedRAMPImpact.empty() ||
         CMMCLevel > 0 || PCIDSSLevel > 0 || HIPAACompliant;
}

}  // namespace tessaline::shared
