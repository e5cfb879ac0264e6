// `exec`: a command inside a running container. Where the container has a system bus,
// machinectl shell runs it (the process becomes machinectl). The containers this program runs
// usually have none (the payload runs under systemd-nspawn's stub init, and a small image carries
// no bus), and machinectl shell cannot reach them; the command is then started inside the
// container's namespaces, entered through its leader process, with the container's root, its
// capability bounding set and no-new-privileges setting, in its cgroup, as the requested user.
#pragma once

#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::cli {

struct ExecOptions {
  std::string systemctlPath = "/usr/bin/systemctl";
  // Looked up on the search path.
  std::string machinectl = "machinectl";
  std::string procRoot = "/proc";
  std::string cgroupRoot = "/sys/fs/cgroup";
};

// The command words of `exec <id> [--] words...`: `args` are the positional arguments, `dash`
// how many came before "--" (-1 without one). Errors: "container name required", "no command
// specified; use: tessaline exec <name> -- <command>", "no command specified after '--'".
util::Result<std::vector<std::string>> ExecCommandWords(const std::vector<std::string>& args,
                                                        int dash);

// machinectl's arguments: shell, --uid=<user> when given, the machine name, the command.
std::vector<std::string> MachinectlShellArgs(const std::string& manifest_id,
                                             const std::string& user,
                                             const std::vector<std::string>& command);

// Runs the command and returns its exit status (128 + the signal when one ended it); through
// machinectl shell the process is replaced and does not return on success.
util::Result<int> ExecInContainer(const std::vector<std::string>& args, int dash,
                                  const std::string& user, const ExecOptions& options);

// A user of the container's /etc/passwd text: a name, or a number.
struct ContainerUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home = "/";
};
util::Result<ContainerUser> FindContainerUser(const std::string& passwd, const std::string& user);

}  // namespace tessaline::cli
