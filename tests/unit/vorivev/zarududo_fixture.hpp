// Shared pieces of the ZarudUdo tests: a private mount namespace to mount overlays in, a
// description of a whole tree that a restore must give back exactly, and small file helpers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaline::vorivev::testing {

// Runs `body` in a forked child inside a new mount namespace whose mounts do not propagate to
// the host; every mount made there vanishes with the child. The test fails when the child's
// assertions do (their messages are printed by the child).
void in_private_mounts(const std::function<void()>& body);

// Runs `body` in a forked child and returns its exit status (-1 when it was killed); for ending
// an operation half-way with _exit.
int in_child(const std::function<void()>& body);

// mount -t tmpfs -o <options> tmpfs <path>; fails the test when the kernel refuses.
void mount_tmpfs(const std::string& path, const std::string& options);

// How many rows of this process's mount table name `path` as their mount point.
int mount_count(const std::string& path);

// One line per entry below `root` (not itself), in path order: type, full mode, owner, the
// device number of special files, the content of regular files, the target of links, and every
// extended attribute with its value. Timestamps and inode numbers are left out: they are what a
// copy may change.
std::string describe_tree(const std::string& root);

// Writes `content` to `path` (parents created), creating or truncating it.
void write_text(const std::string& path, const std::string& content);
std::string read_text(const std::string& path);
bool present(const std::string& path);
// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> entries_of(const std::string& dir);

}  // namespace tessaline::vorivev::testing
