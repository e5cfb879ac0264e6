// Shared pieces of the fetcher tests: a CAS in a temporary directory, a fetcher that records its
// pauses instead of sleeping, and a check of the invariants every CAS must keep.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fetch/blob_fetcher.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::fetch {

// Every file under `root` (outside root/secrets) is a complete blob: named by the digest of its
// content, at root/h[0..2]/h[2..4]/h, mode 0444; no partial download is left.
inline ::testing::AssertionResult CasIsClean(const std::string& root) {
  namespace fs = std::filesystem;
  if (!fs::exists(root)) return ::testing::AssertionSuccess();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (it->is_directory()) {
      if (path == fs::path(root) / "secrets") it.disable_recursion_pending();
      continue;
    }
    std::string name = path.filename().string();
    if (name.ends_with(".tmp")) {
      return ::testing::AssertionFailure() << "partial download left: " << path;
    }
    std::string hex = util::Sha256FileHex(path.string()).value_or("");
    if (hex != name) {
      return ::testing::AssertionFailure() << path << " holds content with digest " << hex;
    }
    fs::path expected = fs::path(root) / hex.substr(0, 2) / hex.substr(2, 2) / hex;
    if (path != expected) return ::testing::AssertionFailure() << path << " is not at " << expected;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444) {
      return ::testing::AssertionFailure()
             << path << " has mode " << std::oct << (st.st_mode & 07777);
    }
  }
  return ::testing::AssertionSuccess();
}

inline std::string Digest(const std::string& content) {
  return "sha256:" + util::Sha256Hex(content);
}

// Stores `content` as a blob the way the fetcher does, under dir/cas, and returns its path.
inline std::string PutBlob(const testing::TempDir& dir, const std::string& content) {
  std::string hex = util::Sha256Hex(content);
  std::string path =
      dir.write("cas/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex, content);
  EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
  return path;
}

// A fetcher for `cdn` storing into `root`, with the standard settings but recording its pauses.
inline BlobFetcher TestFetcher(const std::string& cdn, const std::string& root,
                               std::vector<std::chrono::nanoseconds>* pauses = nullptr) {
  BlobFetcher fetcher = NewBlobFetcher(cdn, root);
  fetcher.sleep = [pauses](std::chrono::nanoseconds pause) {
    if (pauses != nullptr) pauses->push_back(pause);
  };
  return fetcher;
}

}  // namespace tessaline::fetch
