// The five ways desktop detection looks at the host. Detection reads the host through nothing
// else, so a test can hand it a fake host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace tessaline::desktop {

struct Host {
  // The user ID of this process.
  std::function<unsigned()> current_uid;
  // The value of an environment variable; nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> lookup_env;
  // The entry names of a directory (without "." and ".."), in the order detection visits them.
  std::function<util::Result<std::vector<std::string>>(const std::string& dir)> list_dir;
  // The content of a small file.
  std::function<util::Result<std::string>(const std::string& path)> read_file;
  // Whether something exists at the path (links followed, as stat does).
  std::function<bool(const std::string& path)> stat_exists;
};

// This machine: getuid, getenv, the directory sorted by name, regular files of at most 4 KiB,
// stat.
Host RealHost();

}  // namespace tessaline::desktop
