// Decoding of the policy JSON. Member names match regardless of letter case, members the policy
// does not know are ignored, and only the first JSON value of the input is read (whatever follows
// it is not looked at). A JSON null leaves a text, number or boolean member as it was and empties a
// list or an optional object.
#pragma once

#include <string_view>

#include "landlock/policy.hpp"
#include "util/error.hpp"

namespace tessaline::landlock {

// Decodes a policy without validating it.
util::Result<Policy> DecodePolicy(std::string_view data);

}  // namespace tessaline::landlock
