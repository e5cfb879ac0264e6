// The user a command runs as inside a container, looked up in the container's own account
// database (its /etc/passwd), by name or by number.
#pragma once

#include <sys/types.h>

#include <string>

#include "util/error.hpp"

namespace tessaline::runtime {

struct ContainerUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home = "/";
};

// The entry of `passwd` (the text of a passwd file) whose name is `user`, or whose user ID is
// `user` when that is a number. Lines with fewer than seven fields or unreadable IDs are skipped.
// A number no entry has is taken as user and group ID with home "/". Error: "unknown user
// "<user>" in the container".
util::Result<ContainerUser> FindContainerUser(const std::string& passwd, const std::string& user);

// The same lookup in the file at `passwd_path` (read with a size cap, never blocking); an
// unreadable file finds only numbers. An empty `user` means root: the entry of user ID 0 when
// there is one, else user "root" with IDs 0 and home "/".
util::Result<ContainerUser> LookupContainerUser(const std::string& passwd_path,
                                                const std::string& user);

}  // namespace tessaline::runtime
