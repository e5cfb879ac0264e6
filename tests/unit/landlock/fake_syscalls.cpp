/*
 * Emulates the kernel side of Landlock at a fixed ABI version so tests can drive Apply without
 * touching the process's real sandbox. Each call first checks, with EXPECT macros, what the kernel
 * would refuse: the call order (ruleset, then rules, then no-new-privileges, then restrict),
 * argument sizes and masks for the ABI, and live descriptors. It then either fails with the errno
 * placed in the matching fail_* field, or records what it saw in public fields for the test to
 * inspect. The ruleset descriptor is a real open file, so ruleset_open can tell whether the caller
 * closed it.
 */
#include "fake_syscalls.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "landlock/access_rights.hpp"

namespace tessaline::landlock::testing {
namespace {

// Builds a failed Result that carries both the errno text and the errno number.
util::Result<void> fail_with(int err) {
  return util::Fail(util::Error(util::ErrnoText(err), nullptr, err));
}

std::string fd_path(int fd) {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // Resolves the descriptor through /proc so a rule records the directory it names. readlink adds
  // no terminator, so exactly n bytes are used, and a failure yields an empty path.
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

}  // namespace

int FakeSyscalls::abi_version() { return m_abi; }

util::Result<util::UniqueFd> FakeSyscalls::create_ruleset(const RulesetAttr& given, size_t size) {
  EXPECT_GE(m_abi, 1) << "no ruleset may be created without Landlock";
  // attr is set only by a successful create, so a second call in one run trips this check.
  EXPECT_FALSE(attr.has_value()) << "only one ruleset per Apply";
  EXPECT_EQ(size, RulesetAttrSize(m_abi)) << "attribute size for ABI " << m_abi;
  EXPECT_EQ(given.handled_access_fs & ~FSMaskForABI(m_abi), 0u) << "rights ABI cannot handle";
  EXPECT_EQ(given.handled_access_net & ~NetMaskForABI(m_abi), 0u) << "net rights ABI lacks";
  EXPECT_EQ(given.scoped, 0u);
  if (fail_create != 0) {
    return util::Fail(util::Error(util::ErrnoText(fail_create), nullptr, fail_create));
  }
  // An older kernel reads only the first `size` bytes.
  RulesetAttr seen;
  // Only the fields inside `size` are copied; for example, size 8 records just the file-system
  // rights and leaves net and scoped at their default-constructed values.
  seen.handled_access_fs = given.handled_access_fs;
  if (size >= 16) seen.handled_access_net = given.handled_access_net;
  if (size >= 24) seen.scoped = given.scoped;
  attr = seen;
  attr_size = size;
  // A real descriptor on /dev/null lets fcntl in ruleset_open and add_path_beneath_rule observe
  // whether it is still open. Only its number is kept here; the returned UniqueFd owns it.
  util::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  m_ruleset_fd = fd.get();
  return fd;
}

util::Result<void> FakeSyscalls::add_path_beneath_rule(int ruleset_fd, uint64_t allowed_access,
                                                       int parent_fd) {
  EXPECT_EQ(ruleset_fd, m_ruleset_fd);
  EXPECT_TRUE(ruleset_open());
  EXPECT_FALSE(no_new_privs) << "rules are added before no-new-privileges";
  EXPECT_NE(allowed_access, 0u) << "the kernel refuses an empty rule";
  if (!attr) {
    ADD_FAILURE() << "rule added before the ruleset was created";
    // Returns early because the mask check below would dereference the empty attr.
    return fail_with(EBADF);
  }
  EXPECT_EQ(allowed_access & ~attr->handled_access_fs, 0u) << "the kernel refuses unhandled rights";
  int flags = ::fcntl(parent_fd, F_GETFL);
  EXPECT_NE(flags, -1) << "parent descriptor must be open";
  // Injected failures come after the checks, so a failing run is still checked for correct
  // arguments.
  if (fail_add != 0) return fail_with(fail_add);
  rules.push_back({fd_path(parent_fd), allowed_access});
  return {};
}

util::Result<void> FakeSyscalls::set_no_new_privs() {
  EXPECT_TRUE(ruleset_open());
  if (fail_no_new_privs != 0) return fail_with(fail_no_new_privs);
  no_new_privs = true;
  return {};
}

util::Result<void> FakeSyscalls::restrict_self(int ruleset_fd) {
  EXPECT_EQ(ruleset_fd, m_ruleset_fd);
  EXPECT_TRUE(ruleset_open());
  EXPECT_TRUE(no_new_privs) << "restrict_self needs no-new-privileges first";
  if (fail_restrict != 0) return fail_with(fail_restrict);
  restricted = true;
  return {};
}

bool FakeSyscalls::ruleset_open() const {
  // m_ruleset_fd stays -1 until create succeeds; after that, F_GETFD returns -1 once the caller
  // has closed it.
  return m_ruleset_fd >= 0 && ::fcntl(m_ruleset_fd, F_GETFD) != -1;
}

}  // namespace tessaline::landlock::testing
