/*
 * Locates, vets and runs the network library script. ScriptCandidates builds the ordered path list
 * from a ScriptSearch, which HostScriptSearch fills from TESS_ROOT and /proc/self/exe. FindScript
 * takes the first candidate that stat finds. CheckScript checks that file's type, owner and mode,
 * and RunScript runs it under bash.
 */
#include "network/network_script.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "util/path_clean.hpp"
#include "util/process.hpp"

namespace tessaline::network {
namespace {

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A bare file name has "." as its directory, and a file directly under the root has "/", so
  // "/node.conf" gives "/".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string beside(const std::string& file) {
  // For example, "/etc/tess/node.conf" becomes "/etc/tess/../lib/network.sh" before CleanPath.
  return util::CleanPath(directory_of(file) + "/../lib/network.sh");
}

}  // namespace

std::vector<std::string> ScriptCandidates(const ScriptSearch& search) {
  std::vector<std::string> out = search.installed;
  // Added even for an empty config_path, which yields "./../lib/network.sh", so the list is never
  // empty and FindScript can return its front.
  out.push_back(beside(search.config_path));
  if (search.tess_root && !search.tess_root->empty()) {
    out.push_back(util::CleanPath(*search.tess_root + "/lib/network.sh"));
  }
  if (!search.executable_path.empty()) out.push_back(beside(search.executable_path));
  return out;
}

std::string FindScript(const ScriptSearch& search) {
  const std::vector<std::string> candidates = ScriptCandidates(search);
  for (const std::string& candidate : candidates) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0) return candidate;
  }
  // When nothing exists, the first candidate is returned anyway, and a later CheckScript on it
  // fails with the stat error.
  return candidates.front();
}

ScriptSearch HostScriptSearch(std::string config_path) {
  ScriptSearch search;
  search.config_path = std::move(config_path);
  if (const char* root = std::getenv("TESS_ROOT"); root != nullptr) search.tess_root = root;
  std::error_code error;
  // On failure the executable path stays empty and ScriptCandidates leaves that candidate out.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) search.executable_path = self.string();
  return search;
}

util::Result<void> CheckScript(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so the owner and mode checks below apply to the file a link
  // points to.
  if (::stat(path.c_str(), &info) != 0) return util::Fail(util::SysError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return util::Failf("network library {} is not a regular file", path);
  if (info.st_uid != 0) {
    return util::Failf("network library {} is owned by uid {}, not root", path, info.st_uid);
  }
  // Masking with 07777 keeps only the permission, set-id and sticky bits for the message.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return util::Failf("network library {} is writable by group or others (mode {:04o})", path,
                       info.st_mode & 07777);
  }
  return {};
}

util::Result<void> RunScript(const std::string& path, const std::vector<std::string>& args,
                             const std::string& bash) {
  util::ProcessOptions options;
  options.argv = {bash, path};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.inherit_stdin = true;
  TRY_ASSIGN(const util::ProcessResult result, util::RunProcess(options));
  if (auto failure = util::ExitError(result)) return util::Fail(*failure);
  return {};
}

}  // namespace tessaline::network
