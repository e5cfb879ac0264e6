/*
 * Checks HasUsrDirectory and UsrDirectoryWarning against manifests built from path and type pairs.
 * In the cases shown, /usr counts when listed as a directory or symlink, or when a listed path
 * lies beneath it. The warning is empty exactly when it counts.
 */
#include "manifest/os_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::manifest {
namespace {

// Only ID and each file's Type are set. insert_or_assign lets a later duplicate path replace an
// earlier one.
shared::TessalineManifest with_entries(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  shared::TessalineManifest m;
  m.ID = "web";
  for (const auto& [path, type] : entries) {
    shared::FileEntry entry;
    entry.Type = type;
    m.Files.insert_or_assign(path, entry);
  }
  return m;
}

TEST(UsrDirectory, PresentWhenListedOrImpliedByAPathBeneathIt) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    bool has_usr;
  };
  const std::vector<Case> cases = {
      {{{"/usr", "directory"}}, true},
      {{{"/bin/sh", "file"}, {"/usr/bin/env", "file"}}, true},  // the builder makes /usr
      {{{"/usr", "symlink"}}, true},
      {{}, false},
      {{{"/bin/sh", "file"}, {"/etc", "directory"}}, false},
      {{{"/usr", "file"}}, false},
      {{{"/usrlocal/bin", "file"}, {"/usr.old", "directory"}, {"/opt/usr", "directory"}}, false},
  };
  // Matching needs "/usr" followed by a slash: /usrlocal and /usr.old do not count, nor /opt/usr,
  // nor a plain file named /usr.
  for (const Case& c : cases) {
    const shared::TessalineManifest m = with_entries(c.entries);
    EXPECT_EQ(HasUsrDirectory(m), c.has_usr) << ::testing::PrintToString(c.entries);
    EXPECT_EQ(UsrDirectoryWarning(m).empty(), c.has_usr);
  }
  shared::TessalineManifest odd = with_entries({{"/bin/sh", "file"}});
  // The warning quotes the ID with escaping, so the newline shows as \n and the message stays on
  // one line.
  odd.ID = "odd\nid";
  EXPECT_EQ(UsrDirectoryWarning(odd),
            "manifest \"odd\\nid\" has no /usr directory; systemd-nspawn will refuse to start a "
            "container from it");
}

}  // namespace
}  // namespace tessaline::manifest
