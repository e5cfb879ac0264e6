#include "landlock/apply.hpp"

#include <fcntl.h>

#include <cerrno>

#include "landlock/access_rights.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::landlock {
namespace {

std::string recovery_pointer(const std::string& docs_base_url) {
  return " (see " + docs_base_url + "/recovery/landlock-access-denied)";
}

uint64_t rule_mask(const Rule& rule) {
  uint64_t mask = 0;
  for (const std::string& name : rule.access) mask |= FSAccessBit(name).value_or(0);
  return mask;
}

}  // namespace

util::Result<ApplyResult> Apply(const Policy* policy, const ApplyOptions& options) {
  if (policy == nullptr) return util::Failf("landlock: nil policy");
  TRY(policy->Validate());
  Syscalls& kernel = options.syscalls != nullptr ? *options.syscalls : SystemSyscalls();

  ApplyResult result;
  int abi = kernel.abi_version();
  result.ABI = abi;
  if (abi <= 0) {
    result.Degraded = true;
    result.DegradeReason =
        "kernel does not support Landlock (ABI 0); falling back to systemd sandbox + seccomp";
    return result;
  }

  uint64_t fs_mask = policy->HandledAccessFSMask() & FSMaskForABI(abi);
  uint64_t net_mask = policy->HandledAccessNetMask() & NetMaskForABI(abi);
  if (fs_mask == 0 && net_mask == 0) {
    result.Degraded = true;
    result.DegradeReason = fmt::format("no policy bits survive ABI-{} masking", abi);
    return result;
  }

  RulesetAttr attr;
  attr.handled_access_fs = fs_mask;
  attr.handled_access_net = net_mask;
  auto ruleset = kernel.create_ruleset(attr, RulesetAttrSize(abi));
  if (!ruleset) return util::Fail(util::Wrap(ruleset.error(), "landlock: create_ruleset"));

  for (const Rule& rule : policy->ruleset.rules) {
    uint64_t allowed = rule_mask(rule) & fs_mask;
    if (allowed == 0) continue;  // grants nothing this kernel handles
    // O_PATH opens without reading: a FIFO does not block and a device is not touched.
    util::UniqueFd path_fd(::open(rule.path.c_str(), O_PATH | O_CLOEXEC));
    if (!path_fd) {
      ++result.RulesSkipped;
      continue;
    }
    auto added = kernel.add_path_beneath_rule(ruleset->get(), allowed, path_fd.get());
    if (!added) {
      ruleset->reset();
      return util::Fail(util::WrapAs(
          added.error(),
          fmt::format("landlock: add_rule {}: {}{}", rule.path, added.error().message(),
                      recovery_pointer(options.docs_base_url))));
    }
    ++result.RulesInstalled;
  }

  // The restriction belongs to the calling thread, and only a program that same thread executes
  // inherits it. Each command runs on its own single thread, so nothing needs to be pinned here;
  // the caller must exec from this thread.
  if (auto nnp = kernel.set_no_new_privs(); !nnp) {
    ruleset->reset();
    return util::Fail(util::Wrap(nnp.error(), "landlock: prctl(NO_NEW_PRIVS)"));
  }
  auto restricted = kernel.restrict_self(ruleset->get());
  ruleset->reset();
  if (!restricted) {
    return util::Fail(
        util::WrapAs(restricted.error(),
                     fmt::format("landlock: restrict_self: {}{}", restricted.error().message(),
                                 recovery_pointer(options.docs_base_url))));
  }

  result.AccessFSApplied = fs_mask;
  result.RulesetFD = -1;
  return result;
}

}  // namespace tessaline::landlock
