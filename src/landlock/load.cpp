/*
 * Reads a policy file under a size cap, decodes it and validates it. Each failure becomes one of
 * two error identities or a wrapped read error.
 */
#include "landlock/load.hpp"

#include <cerrno>

#include "landlock/policy_decode.hpp"
#include "util/fs.hpp"

namespace tessaline::landlock {

const util::ErrorIdentity ErrPolicyMissing{"landlock: policy file not found"};
const util::ErrorIdentity ErrPolicyInvalid{"landlock: policy file invalid"};

namespace {

util::Error identity_error(const util::ErrorIdentity& identity) {
  return util::Error(identity.name, &identity);
}

util::Error invalid(const std::string& path, const util::Error& cause) {
  return util::WrapAs(identity_error(ErrPolicyInvalid),
                      fmt::format("{}: {}: {}", ErrPolicyInvalid.name, path, cause.message()));
}

}  // namespace

util::Result<Policy> Load(const std::string& path) {
  auto data = util::ReadFile(path, k_max_policy_size);
  if (!data) {
    // Only ENOENT counts as missing; any other errno, such as a permission error, takes the
    // generic read path below.
    if (data.error().sys_errno() == ENOENT) {
      return util::Fail(util::WrapAs(identity_error(ErrPolicyMissing),
                                     fmt::format("{}: {}", ErrPolicyMissing.name, path)));
    }
    return util::Fail(util::Wrap(data.error(), fmt::format("landlock: read {}", path)));
  }
  auto policy = DecodePolicy(*data);
  if (!policy) return util::Fail(invalid(path, policy.error()));
  // A file that decodes but fails Validate is also reported as invalid, with the same path prefix
  // as a decode failure.
  if (auto valid = policy->Validate(); !valid) return util::Fail(invalid(path, valid.error()));
  return policy;
}

}  // namespace tessaline::landlock
