/*
 * Helpers for the VoriVev tests: a content-addressed store built on a blob fetcher, builders for
 * manifest entries, and lstat-based views of one path or a whole tree. TestCas asks the fetcher
 * where a digest lives and writes the blob there with mode 0444, so blobs sit where the code under
 * test looks for them. tree_fingerprint walks a tree without following links and records each
 * entry's metadata and content. Fingerprints taken before and after an operation therefore differ
 * when any recorded field changes.
 */
#include "fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"

namespace tessaline::vorivev::testing {

TestCas::TestCas(std::string root) : m_fetcher(fetch::NewBlobFetcher("", std::move(root))) {}

std::string TestCas::add(const std::string& content) {
  std::string hash = "sha256:" + util::Sha256Hex(content);
  std::string blob = path(hash);
  // Storing the same content again leaves the existing blob, its inode and its link count
  // untouched.
  if (exists(blob)) return hash;
  std::filesystem::create_directories(std::filesystem::path(blob).parent_path());
  if (!util::WriteFileExact(blob, content, 0444)) throw std::runtime_error("cannot write blob");
  return hash;
}

std::string TestCas::path(const std::string& hash) const {
  auto path = m_fetcher.GetPath(hash);
  // A digest the fetcher cannot place throws, so a bad digest fails the test at setup.
  if (!path) throw std::runtime_error(path.error().message());
  return *path;
}

namespace {

// A hard link (type "file") or a symbolic link: only the type and the target are set.
shared::FileEntry entry_with_target(std::string type, const std::string& target) {
  shared::FileEntry e;
  e.Type = std::move(type);
  e.Target = target;
  return e;
}

}  // namespace

shared::FileEntry file_entry(const std::string& hash, uint32_t mode) {
  shared::FileEntry e;
  e.Type = "file";
  e.Hash = hash;
  e.Mode = mode;
  return e;
}

// A hard link is a "file" entry with a target and no hash.
shared::FileEntry hardlink_entry(const std::string& target) {
  return entry_with_target("file", target);
}

shared::FileEntry dir_entry(uint32_t mode) {
  shared::FileEntry e;
  e.Type = "directory";
  e.Mode = mode;
  return e;
}

shared::FileEntry symlink_entry(const std::string& target) {
  return entry_with_target("symlink", target);
}

shared::FileEntry device_entry() {
  shared::FileEntry e;
  e.Type = "device";
  e.DeviceType = "char";
  e.DeviceMajor = 1;
  e.DeviceMinor = 3;
  return e;
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  // st is zeroed first and any real entry has type bits, so st_mode 0 can only mean the lstat
  // failed.
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool exists(const std::string& path) { return lstat_of(path).st_mode != 0; }

namespace {

void fingerprint(const std::string& path, const std::string& shown, std::string& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out += shown + " missing\n";
    return;
  }
  // Change times are recorded too, so a chmod or a new hard link shows even when content and mtime
  // stay the same.
  out += fmt::format("{} mode={:o} uid={} gid={} nlink={} size={} mtime={}.{} ctime={}.{}", shown,
                     st.st_mode, st.st_uid, st.st_gid, st.st_nlink, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  if (S_ISREG(st.st_mode)) {
    out += " sha256=" + util::Sha256Hex(tessaline::testing::read_file(path));
  } else if (S_ISLNK(st.st_mode)) {
    std::string text(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    // A failed readlink gives empty text; a longer target is cut at 4096 bytes.
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    out += " -> " + text;
  }
  out += "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir order is unspecified, so names are sorted to make equal trees give equal text.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) fingerprint(path + "/" + name, shown + "/" + name, out);
}

}  // namespace

std::string tree_fingerprint(const std::string& root) {
  std::string out;
  // Naming the root "." keeps the absolute path out of the text, so it depends only on the tree
  // below.
  fingerprint(root, ".", out);
  return out;
}

}  // namespace tessaline::vorivev::testing
