/*
 * Chooses the Landlock policy file for a run. resolveRunPolicy loads an explicit path directly;
 * otherwise PolicyCandidates builds the ordered search list and LoadFirstExisting picks from it. A
 * profile's files are therefore tried before the instance's own files and the shared defaults.
 */
#include "runner/run_policy.hpp"

#include <utility>

#include "landlock/load.hpp"
#include "util/quote.hpp"

namespace tessaline::runner {

util::Result<std::vector<std::string>> PolicyCandidates(const std::string& instance,
                                                        const instance::InstanceSpec& spec,
                                                        const PolicyDirectories& dirs) {
  std::vector<std::string> candidates;
  // The profile is an optional spec entry; without it the list starts at the instance's own files.
  // Example: profile web and instance db give <landlock>/web.json as the first candidate and
  // <landlock>/db.json as the fifth.
  if (auto profile = spec.find("TESSALINE_LANDLOCK_PROFILE"); profile != spec.end()) {
    const std::string& p = profile->second;
    // The profile names a file in each directory; it must not lead out of them.
    if (p.find('/') != std::string::npos || p.find('\0') != std::string::npos || p == "." ||
        p == "..") {
      return util::Failf("invalid TESSALINE_LANDLOCK_PROFILE {}: not a plain file name",
                         util::Quote(p));
    }
    candidates.push_back(dirs.landlock_dir + "/" + p + ".json");
    candidates.push_back(dirs.landlock_dir + "/" + p + ".landlock.json");
    candidates.push_back(dirs.base_templates_dir + "/" + p + ".landlock.json");
    candidates.push_back(dirs.opt_templates_dir + "/" + p + ".landlock.json");
  }
  // The instance name is checked only after the profile, so a bad profile is reported first; with
  // an explicit policy path neither is checked.
  TRY(landlock::CheckInstanceName(instance));
  candidates.push_back(dirs.landlock_dir + "/" + instance + ".json");
  candidates.push_back(dirs.landlock_dir + "/" + instance + ".landlock.json");
  candidates.push_back(dirs.landlock_dir + "/default.json");
  candidates.push_back(dirs.landlock_dir + "/default.landlock.json");
  candidates.push_back(dirs.base_templates_dir + "/default.landlock.json");
  candidates.push_back(dirs.opt_templates_dir + "/default.landlock.json");
  return candidates;
}

util::Result<landlock::ResolvedPolicy> resolveRunPolicy(const std::string& instance,
                                                        const instance::InstanceSpec& spec,
                                                        const std::string& policy_path,
                                                        const PolicyDirectories& dirs) {
  // An explicit path skips the search: its load failure is returned as is, and the path itself
  // becomes the policy's source.
  if (!policy_path.empty()) {
    TRY_ASSIGN(landlock::Policy policy, landlock::Load(policy_path));
    return landlock::ResolvedPolicy{std::move(policy), policy_path};
  }
  TRY_ASSIGN(const std::vector<std::string> candidates, PolicyCandidates(instance, spec, dirs));
  return landlock::LoadFirstExisting(candidates);
}

}  // namespace tessaline::runner
