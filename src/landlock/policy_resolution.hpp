// Finding the policy a command should use: an explicit file, else the first policy file found for
// an instance, else the built-in default.
#pragma once

#include <string>
#include <vector>

#include "landlock/policy.hpp"
#include "util/error.hpp"

namespace tessaline::landlock {

inline constexpr const char* k_builtin_default_source = "<built-in default>";

struct ResolvedPolicy {
  Policy policy;
  std::string source;  // the file loaded, or k_builtin_default_source
};

struct PolicySearchPaths {
  std::string landlock_dir = "/etc/tessaline/landlock";
  // Shared templates tried after the instance's own files, in order.
  std::vector<std::string> default_templates = {
      "/usr/share/corvane-base/landlock-templates/default.landlock.json",
      "/opt/corvane/landlock-templates/default.landlock.json",
  };
};

// Loads the first candidate that exists (anything stat can examine). Its load failure is the
// result: the search does not go on past a broken file. None exists: Default().
util::Result<ResolvedPolicy> LoadFirstExisting(const std::vector<std::string>& candidates);

// Refuses an instance name that would lead a lookup out of the policy directory (a ".."
// component). Instance names may contain "/".
util::Result<void> CheckInstanceName(const std::string& instance);

// With `policy_path`: Load it. Otherwise with `instance`: <dir>/<instance>.json,
// <dir>/<instance>.landlock.json, then the default templates (see LoadFirstExisting). Neither:
// "either --policy or --instance is required".
util::Result<ResolvedPolicy> resolveLandlockPolicy(const std::string& policy_path,
                                                   const std::string& instance,
                                                   const PolicySearchPaths& paths = {});

}  // namespace tessaline::landlock
