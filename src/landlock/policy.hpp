// A Landlock policy: the file-system rights a ruleset governs and the paths beneath which some of
// them are granted. Network settings and the deny list are carried with the policy but only the
// handled rights and the path rules are ever installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::landlock {

struct Rule {
  std::string comment;
  std::string path;                 // absolute
  std::vector<std::string> access;  // file-system right names granted beneath `path`
};

struct Ruleset {
  std::vector<std::string> handled_access_fs;
  // Absent (or null in the file) is different from an empty list when the policy is shown.
  std::optional<std::vector<std::string>> handled_access_net;
  std::vector<Rule> rules;
};

struct NetworkPolicy {
  std::optional<std::vector<uint16_t>> bind_ports;
  bool connect_allowed = false;
  bool listen_allowed = false;
  std::optional<std::vector<uint16_t>> connect_ports;
};

struct Policy {
  std::string policy_id;
  std::string version;
  std::string description;
  Ruleset ruleset;
  std::optional<NetworkPolicy> network;
  std::optional<std::vector<std::string>> deny;

  // Refuses a policy that would restrict nothing or names an unknown right or a relative path.
  util::Result<void> Validate() const;
  // OR of the bits of the handled names (unknown names add nothing).
  uint64_t HandledAccessFSMask() const;
  uint64_t HandledAccessNetMask() const;
};

// As Policy::Validate, with "nil policy" for no policy at all.
util::Result<void> Validate(const Policy* policy);

}  // namespace tessaline::landlock
