// Reading a policy file: read, decode, validate.
#pragma once

#include <cstddef>
#include <string>

#include "landlock/policy.hpp"
#include "util/error.hpp"

namespace tessaline::landlock {

// "landlock: policy file not found"
extern const util::ErrorIdentity ErrPolicyMissing;
// "landlock: policy file invalid"
extern const util::ErrorIdentity ErrPolicyInvalid;

// Larger policy files are refused rather than read into memory.
inline constexpr size_t k_max_policy_size = 16 * 1024 * 1024;

// Errors: a missing file is ErrPolicyMissing ("landlock: policy file not found: <path>"), any other
// read failure "landlock: read <path>: <cause>", a decode or validation failure ErrPolicyInvalid
// ("landlock: policy file invalid: <path>: <cause>").
util::Result<Policy> Load(const std::string& path);

}  // namespace tessaline::landlock
