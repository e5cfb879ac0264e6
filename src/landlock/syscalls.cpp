/*
 * Implements Syscalls with raw Landlock and prctl calls on the running kernel, turning each
 * failing call into an error that carries errno. Apply drives it in order: query the ABI, create a
 * ruleset, add path rules, set no-new-privileges, then restrict_self.
 */
#include "landlock/syscalls.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tessaline::landlock {
namespace {

// Older C library headers do not name the Landlock calls; these are their numbers in the unified
// table that every architecture we build for uses.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_add_rule
#define SYS_landlock_add_rule 445
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

// With this flag and a null attribute, landlock_create_ruleset returns the highest supported ABI
// version instead of creating a ruleset.
constexpr unsigned k_create_ruleset_version = 1U << 0;  // LANDLOCK_CREATE_RULESET_VERSION
constexpr int k_rule_path_beneath = 1;                  // LANDLOCK_RULE_PATH_BENEATH

// struct landlock_path_beneath_attr: packed, 12 bytes.
struct __attribute__((packed)) PathBeneathAttr {
  uint64_t allowed_access;
  int32_t parent_fd;
};
static_assert(sizeof(PathBeneathAttr) == 12);
// These layout checks keep the 8, 16 and 24 byte prefixes chosen by RulesetAttrSize lined up with
// the fields, so an older kernel reads only the fields it knows.
static_assert(sizeof(RulesetAttr) == 24);
static_assert(offsetof(RulesetAttr, handled_access_net) == 8);
static_assert(offsetof(RulesetAttr, scoped) == 16);

// Takes errno as an argument so it is read right after the failing call, before anything else can
// change it.
util::Error errno_error(int err) { return util::Error(util::ErrnoText(err), nullptr, err); }

class KernelSyscalls final : public Syscalls {
 public:
  int abi_version() override { return ABIVersion(); }

  util::Result<util::UniqueFd> create_ruleset(const RulesetAttr& attr, size_t size) override {
    long fd = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0U);
    if (fd < 0) return util::Fail(errno_error(errno));
    return util::UniqueFd(static_cast<int>(fd));
  }

  util::Result<void> add_path_beneath_rule(int ruleset_fd, uint64_t allowed_access,
                                           int parent_fd) override {
    PathBeneathAttr attr{allowed_access, parent_fd};
    if (::syscall(SYS_landlock_add_rule, ruleset_fd, k_rule_path_beneath, &attr, 0U) != 0) {
      return util::Fail(errno_error(errno));
    }
    return {};
  }

  util::Result<void> set_no_new_privs() override {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return util::Fail(errno_error(errno));
    return {};
  }

  util::Result<void> restrict_self(int ruleset_fd) override {
    if (::syscall(SYS_landlock_restrict_self, ruleset_fd, 0U) != 0) {
      return util::Fail(errno_error(errno));
    }
    return {};
  }
};

}  // namespace

Syscalls& SystemSyscalls() {
  // One stateless instance is shared by every caller and initialised on first use.
  static KernelSyscalls kernel;
  return kernel;
}

int ABIVersion() {
  long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, k_create_ruleset_version);
  // Any failure, such as a kernel without Landlock, reads as ABI 0, which Apply treats as
  // degraded.
  return version < 0 ? 0 : static_cast<int>(version);
}

}  // namespace tessaline::landlock
