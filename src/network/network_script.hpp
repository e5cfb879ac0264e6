// The host's network library script: where it is found, whether it may be run, and running it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::network {

// The places the script is looked for, in order.
struct ScriptSearch {
  // The installed locations, tried first.
  std::vector<std::string> installed = {"/opt/tessaline/lib/network.sh",
                                        "/usr/lib/tessaline/network.sh",
                                        "/usr/local/lib/tessaline/network.sh"};
  // The configuration file path: its directory, "..", "lib", "network.sh" is tried next.
  std::string config_path;
  // TESS_ROOT: "<root>/lib/network.sh"; nothing when unset or empty.
  std::optional<std::string> tess_root;
  // The running program: its directory, "..", "lib", "network.sh" is tried last.
  std::string executable_path;
};

// Every candidate path, in the order they are tried.
std::vector<std::string> ScriptCandidates(const ScriptSearch& search);
// The first candidate that exists, or the first one when none does.
std::string FindScript(const ScriptSearch& search);

// The search with this process's TESS_ROOT and executable.
ScriptSearch HostScriptSearch(std::string config_path);

// The script is run by bash as root, so it must be what root installed: a regular file owned by
// root that neither group nor others can write. Errors: "network library <path> is owned by uid
// <n>, not root", "network library <path> is writable by group or others (mode 0664)", "network
// library <path> is not a regular file", or the stat error of a missing file.
util::Result<void> CheckScript(const std::string& path);

// Runs "bash <path> <args...>" with this process's standard input, output and error. A script
// that cannot be started or that fails is an error ("exit status 2").
util::Result<void> RunScript(const std::string& path, const std::vector<std::string>& args,
                             const std::string& bash = "bash");

}  // namespace tessaline::network
