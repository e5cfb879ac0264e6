// Removal of orphaned blobs: files of the CAS that no stored manifest names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include "fetch/blob_digest.hpp"
#include "fetch/blob_fetcher.hpp"
#include "fetch/cas_walk.hpp"
#include "manifest/read.hpp"

namespace tessaline::fetch {

using util::Fail;
using util::Result;
using util::SysError;
using util::Wrap;

namespace {

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

// The entries of `dir` sorted by name; nullopt when `dir` does not exist.
Result<std::optional<std::vector<DirectoryEntry>>> read_directory(const std::string& dir) {
  auto names = SortedNames(dir);
  if (!names) {
    if (util::IsErrno(names.error(), ENOENT)) return std::optional<std::vector<DirectoryEntry>>();
    return Fail(std::move(names).error());
  }
  std::vector<DirectoryEntry> entries;
  entries.reserve(names->size());
  for (auto& name : *names) {
    std::string path = dir + "/" + name;
    struct stat status {};
    bool is_directory = ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    entries.push_back({std::move(name), is_directory});
  }
  return std::optional<std::vector<DirectoryEntry>>(std::move(entries));
}

// The extension is the text from the last "." of the name on.
bool is_manifest_file(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && name.compare(dot, std::string::npos, ".json") == 0;
}

// Adds the file hashes of every manifest that loads; one that does not protects nothing.
void add_referenced(const std::string& dir, const std::vector<DirectoryEntry>& entries,
                    std::set<std::string>& referenced) {
  for (const auto& entry : entries) {
    if (entry.is_directory || !is_manifest_file(entry.name)) continue;
    auto loaded = manifest::Load(dir + "/" + entry.name);
    if (!loaded) continue;
    for (const auto& [path, file] : loaded->record.Files) {
      if (!file.Hash.empty()) referenced.emplace(file.Hash);
    }
  }
}

}  // namespace

Result<std::vector<std::string>> BlobFetcher::Cleanup(const std::string& manifestStore,
                                                      bool dryRun) {
  auto listed = read_directory(manifestStore);
  if (!listed) return Fail(Wrap(listed.error(), "failed to read manifest store"));
  // Without a manifest store there is nothing to tell orphans from blobs in use.
  if (!listed->has_value()) return std::vector<std::string>{};

  std::set<std::string> referenced;
  add_referenced(manifestStore, **listed, referenced);
  // A namespaced manifest ID ("namespace/name") is stored one directory down.
  for (const auto& entry : **listed) {
    if (!entry.is_directory) continue;
    std::string subdir = manifestStore + "/" + entry.name;
    auto inner = read_directory(subdir);
    if (!inner) return Fail(Wrap(inner.error(), "failed to read manifest store"));
    if (inner->has_value()) add_referenced(subdir, **inner, referenced);
  }

  std::string secrets = JoinPath(WithoutTrailingSlashes(casDir), k_secrets_subdir);

  std::vector<std::string> orphans;
  auto walked =
      WalkTree(casDir, [&](const std::string& path, const struct stat& status) -> Result<WalkStep> {
        if (path == secrets) return WalkStep::SkipDirectory;
        if (S_ISDIR(status.st_mode)) return WalkStep::Continue;
        std::string base = path.substr(path.rfind('/') + 1);
        if (referenced.contains(std::string(k_digest_prefix) + base) || referenced.contains(base)) {
          return WalkStep::Continue;
        }
        orphans.push_back(path);
        if (dryRun) return WalkStep::Continue;
        // A symbolic link is removed itself; its target is left alone.
        if (!S_ISLNK(status.st_mode) && ::chmod(path.c_str(), 0644) != 0) {
          return Fail(SysError("chmod", path, errno));
        }
        if (::unlink(path.c_str()) != 0) return Fail(SysError("remove", path, errno));
        return WalkStep::Continue;
      });
  if (!walked) return Fail(Wrap(walked.error(), "failed to cleanup CAS"));
  return orphans;
}

}  // namespace tessaline::fetch
