// A command inside a running container. Where the container has a system bus, machinectl shell
// runs it (the process becomes machinectl). The containers this program runs usually have none
// (the payload runs under systemd-nspawn's stub init, and a small image carries no bus), and
// machinectl shell cannot reach them; the command is then started inside the container's
// namespaces, entered through its leader process, with the container's root, its capability
// bounding set and no-new-privileges setting, in its cgroup, as the requested user.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::runtime {

struct ExecOptions {
  std::string systemctlPath = "/usr/bin/systemctl";
  // Looked up on the search path.
  std::string machinectl = "machinectl";
  std::string procRoot = "/proc";
  std::string cgroupRoot = "/sys/fs/cgroup";
  // The account database, as the container sees it from inside its root.
  std::string passwdPath = "/etc/passwd";
};

// machinectl's arguments: shell, --uid=<user> when given, the machine name, the command.
std::vector<std::string> MachinectlShellArgs(const std::string& manifest_id,
                                             const std::string& user,
                                             const std::vector<std::string>& command);

// Runs `command` in the container of `manifest_id` as `user` (root when empty) and returns its
// exit status (128 + the signal when one ended it); through machinectl shell the process is
// replaced and does not return on success. Errors: "container "<id>" is not running", "command
// contains a NUL byte", "machinectl not found: ...", "failed to enter container: ...".
util::Result<int> ExecInContainer(const std::string& manifest_id,
                                  const std::vector<std::string>& command, const std::string& user,
                                  const ExecOptions& options);

}  // namespace tessaline::runtime
