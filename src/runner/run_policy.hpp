// Which Landlock policy an instance runs under: an explicit file, else the first policy file
// found for its profile, its name or the shared defaults, else the built-in default.
#pragma once

#include <string>
#include <vector>

#include "instance/instance_spec.hpp"
#include "landlock/policy_resolution.hpp"
#include "util/error.hpp"

namespace tessaline::runner {

struct PolicyDirectories {
  std::string landlock_dir = "/etc/tessaline/landlock";
  std::string base_templates_dir = "/usr/share/corvane-base/landlock-templates";
  std::string opt_templates_dir = "/opt/corvane/landlock-templates";
};

// The files tried, in order: with TESSALINE_LANDLOCK_PROFILE P, <landlock>/P.json,
// <landlock>/P.landlock.json, <base>/P.landlock.json, <opt>/P.landlock.json; then
// <landlock>/<instance>.json, <landlock>/<instance>.landlock.json, <landlock>/default.json,
// <landlock>/default.landlock.json, <base>/default.landlock.json, <opt>/default.landlock.json.
// A profile that is not a plain file name is refused.
util::Result<std::vector<std::string>> PolicyCandidates(const std::string& instance,
                                                        const instance::InstanceSpec& spec,
                                                        const PolicyDirectories& dirs = {});

// With `policy_path`, that file. Otherwise the first candidate that exists; its load failure is
// the result (the search does not go on past a broken file). None: the built-in default, with
// source "<built-in default>".
util::Result<landlock::ResolvedPolicy> resolveRunPolicy(const std::string& instance,
                                                        const instance::InstanceSpec& spec,
                                                        const std::string& policy_path,
                                                        const PolicyDirectories& dirs = {});

}  // namespace tessaline::runner
