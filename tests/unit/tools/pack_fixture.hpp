// A small image tree with every kind of entry the packer lists, and helpers to read back what
// it wrote.
#pragma once

#include <sys/stat.h>

#include <string>

#include "pack/packer.hpp"
#include "shared/manifest.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::pack {

// Below `root`:
//   bin/busybox     0755  "busybox binary"
//   bin/sh          hard link to bin/busybox
//   etc             0700 directory
//   etc/hostname    0644  "node\n"
//   etc/copy        0600  "node\n" (same content as etc/hostname)
//   etc/empty       0644  empty
//   etc/suid        04750 "s"
//   lib/outside     0644  "shared with a file outside the tree" (a hard link whose other name
//                         lies outside the tree, so it is an ordinary file here)
//   usr/lib/libc.so 0444  "libc"
//   usr/bin/ls      symlink to ../../bin/busybox
//   usr/bin/abs     symlink to /etc/hostname
//   var/empty       0755 empty directory
void make_sample_tree(const std::string& root, const std::string& outside_dir);

// The options for packing `source` into `out` as sample:v1 at a fixed creation time.
PackOptions sample_options(const std::string& source, const std::string& out);

// Parses the manifest file at `path` (RawJSON kept); fails the test when it does not parse.
shared::TessalineManifest read_manifest(const std::string& path);

}  // namespace tessaline::pack
