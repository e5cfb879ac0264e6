// A stand-in for a kernel of a chosen Landlock ABI version. It checks what Apply hands it the way
// the kernel would (attribute size for the ABI, rights the ruleset handles, live descriptors, the
// order of the calls) and records it; any check that fails is a test failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "landlock/syscalls.hpp"

namespace tessaline::landlock::testing {

class FakeSyscalls : public Syscalls {
 public:
  struct AddedRule {
    std::string path;
    uint64_t allowed_access;
  };

  explicit FakeSyscalls(int abi) : m_abi(abi) {}

  int abi_version() override;
  util::Result<util::UniqueFd> create_ruleset(const RulesetAttr& attr, size_t size) override;
  util::Result<void> add_path_beneath_rule(int ruleset_fd, uint64_t allowed_access,
                                           int parent_fd) override;
  util::Result<void> set_no_new_privs() override;
  util::Result<void> restrict_self(int ruleset_fd) override;

  // Whether the ruleset descriptor handed out is still open.
  bool ruleset_open() const;

  // Errno values to fail each call with (0: succeed).
  int fail_create = 0;
  int fail_add = 0;
  int fail_no_new_privs = 0;
  int fail_restrict = 0;

  // What was seen.
  std::optional<RulesetAttr> attr;
  size_t attr_size = 0;
  std::vector<AddedRule> rules;
  bool no_new_privs = false;
  bool restricted = false;

 private:
  int m_abi;
  int m_ruleset_fd = -1;
};

}  // namespace tessaline::landlock::testing
