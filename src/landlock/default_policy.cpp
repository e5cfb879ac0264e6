/*
 * Builds the fallback policy in code, with no file read, so it has to stay valid by itself: every
 * name here must be a known right and every path absolute, because Apply still validates it.
 */
#include "landlock/default_policy.hpp"

namespace tessaline::landlock {

Policy Default() {
  Policy policy;
  policy.policy_id = "tessaline-default-fallback";
  policy.version = "1.0.0";
  policy.description =
      "Built-in fallback when /etc/tessaline/landlock/<id>.json is absent. Denies writes outside "
      "/tmp + scratch; read-mostly.";
  // These names OR to 0x67BF. On an ABI 1 kernel, masking leaves 0x07BF, so truncate and refer go
  // unhandled there. Rights left out, such as make_sym, are not restricted at all.
  policy.ruleset.handled_access_fs = {"execute",   "read_file",   "read_dir",   "write_file",
                                      "truncate",  "make_reg",    "make_dir",   "make_sock",
                                      "make_fifo", "remove_file", "remove_dir", "refer"};
  policy.ruleset.rules = {
      {"", "/usr", {"execute", "read_file", "read_dir"}},
      {"", "/lib", {"read_file", "read_dir"}},
      {"", "/lib64", {"read_file", "read_dir"}},
      {"", "/etc", {"read_file", "read_dir"}},
      {"", "/proc/self", {"read_file", "read_dir"}},
      {"", "/dev/null", {"read_file", "write_file"}},
      {"", "/dev/urandom", {"read_file"}},
      {"",
       "/tmp",
       {"read_file", "read_dir", "write_file", "truncate", "make_reg", "make_dir", "remove_file",
        "remove_dir"}},
      {"",
       "/var/lib/tessaline/scratch",
       {"read_file", "read_dir", "write_file", "truncate", "make_reg", "make_dir", "remove_file",
        "remove_dir", "refer"}},
  };
  // Apply installs only ruleset rules, so this list travels with the policy as data and enforces
  // nothing by itself.
  policy.deny = std::vector<std::string>{"/etc/shadow", "/etc/sudoers",  "/root",         "/home",
                                         "/boot",       "/sys/firmware", "/var/log/audit"};
  return policy;
}

}  // namespace tessaline::landlock
