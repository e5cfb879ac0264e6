// The built-in catalogue of the 110 security requirements of NIST SP 800-171 Rev. 2, with how the
// platform meets each one, and the framework report worked out from it.
#pragma once

#include <vector>

#include "report/model.hpp"

namespace tessaline::report {

// A fresh list each call, in the standard's order (3.1.1 to 3.14.7). Controls the platform meets
// are "pass" and automated; organisational controls outside a container runtime are "n/a";
// controls that need evidence from outside the system are "manual".
std::vector<Requirement> NIST800171Controls();

// "NIST 800-171" version "r2" over the catalogue: total, automated and manual counts from the
// list, score = controls passing ("pass" or "n/a") / all × 100, compliant when every one passes.
FrameworkReport NIST800171FrameworkReport();

// The counts and score of `framework` worked out from its requirement list, as above.
void ScoreFromRequirements(FrameworkReport& framework);

}  // namespace tessaline::report
