/*
 * Picks the policy source by precedence: an explicit path, then an instance's candidate files,
 * then the built-in default. Only the instance search may fall back to the default. An explicit
 * path that fails to load is an error.
 */
#include "landlock/policy_resolution.hpp"

#include <sys/stat.h>

#include "landlock/default_policy.hpp"
#include "landlock/load.hpp"
#include "util/quote.hpp"

namespace tessaline::landlock {
namespace {

// stat follows symlinks, so a dangling link counts as absent and is skipped. A file that exists
// but cannot be read is still chosen, and it fails in Load.
bool can_examine(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

util::Result<ResolvedPolicy> LoadFirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (!can_examine(candidate)) continue;
    TRY_ASSIGN(Policy policy, Load(candidate));
    return ResolvedPolicy{std::move(policy), candidate};
  }
  return ResolvedPolicy{Default(), k_builtin_default_source};
}

util::Result<void> CheckInstanceName(const std::string& instance) {
  if (instance.find('\0') != std::string::npos) {
    return util::Failf("invalid instance name {}: contains a NUL byte", util::Quote(instance));
  }
  size_t start = 0;
  // Splits on '/' and compares each whole component with "..": "a/../b" is refused, while "a..b"
  // and "..." pass. The <= also checks the empty component after a trailing slash, and setting
  // start past the end stops the loop.
  while (start <= instance.size()) {
    size_t end = instance.find('/', start);
    if (end == std::string::npos) end = instance.size();
    if (instance.compare(start, end - start, "..") == 0) {
      return util::Failf("invalid instance name {}: \"..\" is not allowed in an instance name",
                         util::Quote(instance));
    }
    start = end + 1;
  }
  return {};
}

util::Result<ResolvedPolicy> resolveLandlockPolicy(const std::string& policy_path,
                                                   const std::string& instance,
                                                   const PolicySearchPaths& paths) {
  if (!policy_path.empty()) {
    TRY_ASSIGN(Policy policy, Load(policy_path));
    return ResolvedPolicy{std::move(policy), policy_path};
  }
  if (!instance.empty()) {
    TRY(CheckInstanceName(instance));
    std::vector<std::string> candidates = {
        paths.landlock_dir + "/" + instance + ".json",
        paths.landlock_dir + "/" + instance + ".landlock.json",
    };
    candidates.insert(candidates.end(), paths.default_templates.begin(),
                      paths.default_templates.end());
    return LoadFirstExisting(candidates);
  }
  return util::Failf("either --policy or --instance is required");
}

}  // namespace tessaline::landlock
