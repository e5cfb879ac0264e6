/*
 * Checks a decoded policy and reduces its right names to kernel bit masks. Validate returns at the
 * first problem it finds and names that problem's index. The mask methods skip unknown names, so
 * the mask of an unvalidated policy may be partial.
 */
#include "landlock/policy.hpp"

#include "landlock/access_rights.hpp"
#include "util/quote.hpp"

namespace tessaline::landlock {

using util::Failf;
using util::Quote;
using util::Result;

Result<void> Policy::Validate() const {
  // An empty list would give a zero file-system mask, which Apply would treat as degraded rather
  // than as an error.
  if (ruleset.handled_access_fs.empty()) {
    return Failf(
        "ruleset.handled_access_fs is empty (policy would restrict nothing — refusing fail-open)");
  }
  // Names are checked one at a time; a duplicate is accepted, since OR-ing the same bit twice
  // changes nothing.
  for (size_t i = 0; i < ruleset.handled_access_fs.size(); ++i) {
    const std::string& name = ruleset.handled_access_fs[i];
    if (!FSAccessBit(name))
      return Failf("handled_access_fs[{}]: unknown access mode {}", i, Quote(name));
  }
  if (ruleset.handled_access_net) {
    for (size_t i = 0; i < ruleset.handled_access_net->size(); ++i) {
      const std::string& name = (*ruleset.handled_access_net)[i];
      if (!NetAccessBit(name)) {
        return Failf("handled_access_net[{}]: unknown access mode {}", i, Quote(name));
      }
    }
  }
  // A rule's names need only be known file-system rights; a name outside handled_access_fs passes
  // here and is masked away later by Apply.
  for (size_t i = 0; i < ruleset.rules.size(); ++i) {
    const Rule& rule = ruleset.rules[i];
    if (rule.path.empty()) return Failf("rules[{}]: empty path", i);
    if (rule.path.front() != '/')
      return Failf("rules[{}]: path {} must be absolute", i, Quote(rule.path));
    // The kernel would see the path only up to the NUL: "/\0tmp/allowed" would grant "/".
    if (rule.path.find('\0') != std::string::npos)
      return Failf("rules[{}]: path {} contains a NUL byte", i, Quote(rule.path));
    for (size_t j = 0; j < rule.access.size(); ++j) {
      // Network rights are governed by port rules, never by path rules.
      if (!FSAccessBit(rule.access[j])) {
        return Failf("rules[{}].access[{}]: unknown mode {}", i, j, Quote(rule.access[j]));
      }
    }
  }
  return {};
}

// For example, read_file and read_dir give 0x4 | 0x8 = 0xC.
uint64_t Policy::HandledAccessFSMask() const {
  uint64_t mask = 0;
  for (const std::string& name : ruleset.handled_access_fs) mask |= FSAccessBit(name).value_or(0);
  return mask;
}

uint64_t Policy::HandledAccessNetMask() const {
  uint64_t mask = 0;
  if (ruleset.handled_access_net) {
    for (const std::string& name : *ruleset.handled_access_net) {
      mask |= NetAccessBit(name).value_or(0);
    }
  }
  return mask;
}

Result<void> Validate(const Policy* policy) {
  if (policy == nullptr) return Failf("nil policy");
  return policy->Validate();
}

}  // namespace tessaline::landlock
