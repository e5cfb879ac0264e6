// The Landlock system calls and prctl(PR_SET_NO_NEW_PRIVS), behind an interface so that a test can
// stand in for a kernel of another Landlock ABI version. Failures carry the errno (util::IsErrno)
// and read as its text ("invalid argument").
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::landlock {

// The kernel's struct landlock_ruleset_attr as of ABI 6; older kernels read only a prefix of it
// (see RulesetAttrSize).
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};

class Syscalls {
 public:
  virtual ~Syscalls() = default;
  // The kernel's Landlock ABI version, or 0 when it has no Landlock.
  virtual int abi_version() = 0;
  // landlock_create_ruleset with the first `size` bytes of `attr`.
  virtual util::Result<util::UniqueFd> create_ruleset(const RulesetAttr& attr, size_t size) = 0;
  // landlock_add_rule with a LANDLOCK_RULE_PATH_BENEATH rule.
  virtual util::Result<void> add_path_beneath_rule(int ruleset_fd, uint64_t allowed_access,
                                                   int parent_fd) = 0;
  virtual util::Result<void> set_no_new_privs() = 0;
  virtual util::Result<void> restrict_self(int ruleset_fd) = 0;
};

// The running kernel.
Syscalls& SystemSyscalls();

// The running kernel's Landlock ABI version: 0 when the kernel has no Landlock (or it is off).
int ABIVersion();

}  // namespace tessaline::landlock
