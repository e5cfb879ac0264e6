// The trust policy file: YAML read over the defaults and written with its members in a fixed
// order, optional texts left out when empty.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/trust_policy.hpp"
#include "util/error.hpp"

namespace tessaline::config {

// A missing file gives DefaultTrustPolicy(). Errors: "failed to read trust policy: <cause>",
// "failed to parse trust policy: <cause>".
util::Result<TrustPolicy> LoadTrustPolicy(const std::string& path);

// Creates the parent directory (mode 0755) when needed and writes the whole policy beside `path`
// with mode 0600, then renames it into place. When `path` is a symbolic link (or a chain of them)
// the link stays and the file it leads to is the one replaced, beside itself. Errors: "failed to
// create directory: <cause>", "failed to marshal trust policy: <cause>", "failed to write trust
// policy: <cause>".
util::Result<void> SaveTrustPolicy(const TrustPolicy& policy, const std::string& path);

// A read-modify-write of the policy at `path` that no other edit can interleave with: holds an
// exclusive advisory lock (flock) on "<file>.lock" beside the policy file (mode 0600, made when
// missing) while it loads the current policy, applies `edit` and saves the result as
// SaveTrustPolicy does. An error from `edit` leaves the file as it was. Errors: "failed to lock
// trust policy: <cause>" and those of LoadTrustPolicy and SaveTrustPolicy.
util::Result<void> EditTrustPolicy(const std::string& path,
                                   const std::function<util::Result<void>(TrustPolicy&)>& edit);

// Decodes YAML `text` over `base`; a list present in the text replaces the list of `base`.
util::Result<TrustPolicy> ParseTrustPolicy(std::string_view text,
                                           TrustPolicy base = DefaultTrustPolicy());

// The YAML text SaveTrustPolicy writes.
util::Result<std::string> EncodeTrustPolicy(const TrustPolicy& policy);

}  // namespace tessaline::config
