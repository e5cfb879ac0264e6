// Dropping capabilities from the bounding set of the calling thread, by the names an instance
// file lists in DROP_CAPABILITIES. Programs the thread executes afterwards can never regain them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance_spec.hpp"
#include "util/capability_bounding.hpp"
#include "util/error.hpp"

namespace tessaline::runner {

// The capability number of an upper-case name the runner knows (33 of them), or nothing.
std::optional<int> CapabilityNumber(std::string_view upper_case_name);

// prctl(PR_CAPBSET_DROP, number): 0, or the errno of the failure.
using CapbsetDrop = util::CapbsetDrop;
inline int prctlCapbsetDrop(int number) { return util::PrctlCapbsetDrop(number); }

// Each listed name (letter case ignored) is dropped in order; unknown names are skipped, as is a
// drop the kernel refuses with EPERM. Returns the names dropped, as written. Error:
// "PR_CAPBSET_DROP <name>: <reason>".
util::Result<std::vector<std::string>> applyCapabilityDrops(
    const instance::InstanceSpec& spec, const CapbsetDrop& drop = prctlCapbsetDrop);

// A list value split at spaces, tabs, commas and line feeds, pieces trimmed, empty ones dropped.
std::vector<std::string> splitList(std::string_view value);

}  // namespace tessaline::runner
