// A host made of maps: the user ID, the environment, directory listings, file contents and the
// paths that exist. Detection sees nothing of the machine the test runs on.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "desktop/host.hpp"

namespace tessaline::desktop::testing {

struct FakeHost {
  unsigned uid = 1000;
  std::map<std::string, std::string> env;
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, std::string> files;  // readable files; they exist too
  std::set<std::string> paths;               // other things that exist (sockets, directories)

  Host host() const {
    Host h;
    h.current_uid = [this] { return uid; };
    h.lookup_env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    h.list_dir = [this](const std::string& dir) -> util::Result<std::vector<std::string>> {
      auto it = dirs.find(dir);
      if (it == dirs.end()) return util::Failf("open {}: no such file or directory", dir);
      return it->second;
    };
    h.read_file = [this](const std::string& path) -> util::Result<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return util::Failf("open {}: no such file or directory", path);
      return it->second;
    };
    h.stat_exists = [this](const std::string& path) {
      return paths.count(path) > 0 || files.count(path) > 0 || dirs.count(path) > 0;
    };
    return h;
  }
};

}  // namespace tessaline::desktop::testing
