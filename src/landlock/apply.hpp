// Installing a policy on the calling thread: a Landlock ruleset adapted to the kernel's ABI
// version, no-new-privileges, then restrict_self. Programs the thread executes afterwards inherit
// the restriction.
#pragma once

#include <cstdint>
#include <string>

#include "landlock/policy.hpp"
#include "landlock/syscalls.hpp"
#include "util/error.hpp"

namespace tessaline::landlock {

// Where the operator documentation lives; the add_rule and restrict_self errors point to its
// recovery page.
inline constexpr const char* k_default_docs_base_url = "https://docs.tessaline.dev";

struct ApplyResult {
  int ABI = 0;
  int RulesetFD = -1;  // -1 once the ruleset descriptor is closed, or when none was created
  int RulesInstalled = 0;
  int RulesSkipped = 0;
  uint64_t AccessFSApplied = 0;  // the file-system rights actually handled
  bool Degraded = false;
  std::string DegradeReason;
};

struct ApplyOptions {
  Syscalls* syscalls = nullptr;  // the running kernel when null
  std::string docs_base_url = k_default_docs_base_url;
};

// A kernel without Landlock, or one that knows none of the policy's rights, is not an error: the
// result is Degraded and nothing is installed. A rule whose path cannot be opened is skipped and
// counted; a rule granting nothing the kernel handles is ignored.
util::Result<ApplyResult> Apply(const Policy* policy, const ApplyOptions& options = {});
inline util::Result<ApplyResult> Apply(const Policy& policy, const ApplyOptions& options = {}) {
  return Apply(&policy, options);
}

}  // namespace tessaline::landlock
