#include "pack_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "manifest/read.hpp"
#include "util/fs.hpp"

namespace tessaline::pack {
namespace {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& content, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

}  // namespace

void make_sample_tree(const std::string& root, const std::string& outside_dir) {
  write(root + "/bin/busybox", "busybox binary", 0755);
  ASSERT_EQ(::link((root + "/bin/busybox").c_str(), (root + "/bin/sh").c_str()), 0);
  write(root + "/etc/hostname", "node\n", 0644);
  write(root + "/etc/copy", "node\n", 0600);
  write(root + "/etc/empty", "", 0644);
  write(root + "/etc/suid", "s", 04750);
  ASSERT_EQ(::chmod((root + "/etc").c_str(), 0700), 0);
  write(outside_dir + "/outside", "shared with a file outside the tree", 0644);
  fs::create_directories(root + "/lib");
  ASSERT_EQ(::link((outside_dir + "/outside").c_str(), (root + "/lib/outside").c_str()), 0);
  write(root + "/usr/lib/libc.so", "libc", 0444);
  fs::create_directories(root + "/usr/bin");
  fs::create_symlink("../../bin/busybox", root + "/usr/bin/ls");
  fs::create_symlink("/etc/hostname", root + "/usr/bin/abs");
  fs::create_directories(root + "/var/empty");
  for (const char* dir : {"bin", "lib", "usr", "usr/lib", "usr/bin", "var", "var/empty"}) {
    ASSERT_EQ(::chmod((root + "/" + dir).c_str(), 0755), 0);
  }
}

PackOptions sample_options(const std::string& source, const std::string& out) {
  PackOptions options;
  options.source = source;
  options.out = out;
  options.name = "sample";
  options.tag = "v1";
  options.created = "2024-05-01T12:00:00Z";
  options.source_image = "docker.io/library/sample:v1";
  return options;
}

shared::TessalineManifest read_manifest(const std::string& path) {
  auto raw = util::ReadFile(path);
  EXPECT_TRUE(raw) << raw.error().message();
  if (!raw) return {};
  auto parsed = manifest::Read(*raw);
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? parsed->record : shared::TessalineManifest{};
}

}  // namespace tessaline::pack
