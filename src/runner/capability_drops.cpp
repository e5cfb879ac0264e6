/*
 * Maps the capability names an instance file lists under DROP_CAPABILITIES to kernel numbers and
 * drops each one from the bounding set through an injected drop function. splitList cuts the value
 * into names. CapabilityNumber looks each name up in a fixed table once it has been upper-cased.
 * applyCapabilityDrops calls the drop function in list order and collects the names whose drop
 * succeeded.
 */
#include "runner/capability_drops.hpp"

#include <linux/capability.h>

#include <array>
#include <cerrno>
#include <utility>

#include "util/strings.hpp"

namespace tessaline::runner {
namespace {

// Pairs the name a list must match, once upper-cased, with its kernel constant.
struct Capability {
  const char* name;
  int number;
};

// CAP_LINUX_IMMUTABLE, CAP_IPC_OWNER, CAP_SYS_PACCT, CAP_SYS_TTY_CONFIG, CAP_LEASE,
// CAP_BLOCK_SUSPEND, CAP_AUDIT_READ and CAP_CHECKPOINT_RESTORE are deliberately not listed: an
// instance file naming them drops nothing.
constexpr std::array<Capability, 33> k_capabilities = {{
    {"CAP_CHOWN", CAP_CHOWN},
    {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
    {"CAP_DAC_READ_SEARCH", CAP_DAC_READ_SEARCH},
    {"CAP_FOWNER", CAP_FOWNER},
    {"CAP_FSETID", CAP_FSETID},
    {"CAP_KILL", CAP_KILL},
    {"CAP_SETGID", CAP_SETGID},
    {"CAP_SETUID", CAP_SETUID},
    {"CAP_SETPCAP", CAP_SETPCAP},
    {"CAP_NET_BIND_SERVICE", CAP_NET_BIND_SERVICE},
    {"CAP_NET_BROADCAST", CAP_NET_BROADCAST},
    {"CAP_NET_ADMIN", CAP_NET_ADMIN},
    {"CAP_NET_RAW", CAP_NET_RAW},
    {"CAP_IPC_LOCK", CAP_IPC_LOCK},
    {"CAP_SYS_MODULE", CAP_SYS_MODULE},
    {"CAP_SYS_RAWIO", CAP_SYS_RAWIO},
    {"CAP_SYS_CHROOT", CAP_SYS_CHROOT},
    {"CAP_SYS_PTRACE", CAP_SYS_PTRACE},
    {"CAP_SYS_ADMIN", CAP_SYS_ADMIN},
    {"CAP_SYS_BOOT", CAP_SYS_BOOT},
    {"CAP_SYS_NICE", CAP_SYS_NICE},
    {"CAP_SYS_RESOURCE", CAP_SYS_RESOURCE},
    {"CAP_SYS_TIME", CAP_SYS_TIME},
    {"CAP_MKNOD", CAP_MKNOD},
    {"CAP_AUDIT_WRITE", CAP_AUDIT_WRITE},
    {"CAP_AUDIT_CONTROL", CAP_AUDIT_CONTROL},
    {"CAP_SETFCAP", CAP_SETFCAP},
    {"CAP_MAC_OVERRIDE", CAP_MAC_OVERRIDE},
    {"CAP_MAC_ADMIN", CAP_MAC_ADMIN},
    {"CAP_SYSLOG", CAP_SYSLOG},
    {"CAP_WAKE_ALARM", CAP_WAKE_ALARM},
    {"CAP_BPF", CAP_BPF},
    {"CAP_PERFMON", CAP_PERFMON},
}};

// Line feeds count as separators so that a list may be written over several lines of the instance
// file.
bool is_list_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n'; }

}  // namespace

// A linear scan with exact, case-sensitive comparison: "cap_kill" finds nothing, so callers
// upper-case the name first.
std::optional<int> CapabilityNumber(std::string_view upper_case_name) {
  for (const Capability& capability : k_capabilities) {
    if (upper_case_name == capability.name) return capability.number;
  }
  return std::nullopt;
}

std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Using <= rather than < lets the piece after the last separator be taken. For "a," the pass at
  // start 2 yields an empty piece, which is dropped, and start then passes the size.
  while (start <= value.size()) {
    size_t end = start;
    while (end < value.size() && !is_list_separator(value[end])) ++end;
    const std::string_view piece = util::TrimSpace(value.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return pieces;
}

util::Result<std::vector<std::string>> applyCapabilityDrops(const instance::InstanceSpec& spec,
                                                            const CapbsetDrop& drop) {
  std::vector<std::string> dropped;
  auto listed = spec.find("DROP_CAPABILITIES");
  // With no DROP_CAPABILITIES key nothing is dropped, and the result is an empty list with no
  // error.
  if (listed == spec.end()) return dropped;
  for (const std::string& name : splitList(listed->second)) {
    const std::optional<int> number = CapabilityNumber(util::ToUpperASCII(name));
    // Unknown names are skipped silently and never appear in the result.
    if (!number) continue;
    const int err = drop(*number);
    // Names enter the result as written, so "cap_net_raw" is returned in lower case even though
    // CAP_NET_RAW was dropped. A name listed twice is passed to drop twice.
    if (err == 0) {
      dropped.push_back(name);
    } else if (err != EPERM) {
      return util::Fail(util::SysError("PR_CAPBSET_DROP " + name, err));
    }
  }
  return dropped;
}

}  // namespace tessaline::runner
