// Looking up the user a command runs as in a container's own passwd file.
#include "runtime/container_user.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tessaline::runtime {
namespace {

using testing::TempDir;

constexpr const char* k_passwd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "# a comment line is no entry\n"
    "short:x:5:5\n"
    "bad:x:12a:12:bad ids:/bad:/bin/sh\n"
    "huge:x:4294967295:1:too large for an ID:/huge:/bin/sh\n"
    "www-data:x:33:33:www-data:/var/www:/usr/sbin/nologin\n"
    "nohome:x:1000:100:no home::/bin/sh\n"
    "dup:x:33:7:second uid 33:/dup:/bin/sh\n";

TEST(ContainerUser, ByNameOrNumber) {
  struct Case {
    const char* user;
    uid_t uid;
    gid_t gid;
    const char* name;
    const char* home;
  } cases[] = {
      {"www-data", 33, 33, "www-data", "/var/www"},
      // A number finds the first entry with that user ID.
      {"33", 33, 33, "www-data", "/var/www"},
      {"root", 0, 0, "root", "/root"},
      {"nohome", 1000, 100, "nohome", "/"},
      // A number without an entry is taken as it is.
      {"4242", 4242, 4242, "4242", "/"},
  };
  for (const Case& c : cases) {
    auto found = FindContainerUser(k_passwd, c.user);
    ASSERT_TRUE(found) << c.user << ": " << found.error().message();
    EXPECT_EQ(found->uid, c.uid) << c.user;
    EXPECT_EQ(found->gid, c.gid) << c.user;
    EXPECT_EQ(found->name, c.name) << c.user;
    EXPECT_EQ(found->home, c.home) << c.user;
  }
}

TEST(ContainerUser, MalformedEntriesAndUnknownNamesFindNothing) {
  // Entries too short or with unreadable or out-of-range IDs are never matched, by name either.
  for (const char* user : {"short", "bad", "huge", "nobody", "", "4294967295"}) {
    auto found = FindContainerUser(k_passwd, user);
    ASSERT_FALSE(found) << user << " found as uid " << found->uid;
    EXPECT_EQ(found.error().message(),
              std::string("unknown user \"") + user + "\" in the container");
  }
  auto controls = FindContainerUser(k_passwd, "ev\x1bil");
  ASSERT_FALSE(controls);
  EXPECT_EQ(controls.error().message(), "unknown user \"ev\\x1bil\" in the container");
}

TEST(ContainerUser, LookedUpInTheGivenFile) {
  TempDir dir;
  const std::string passwd = dir.write("etc/passwd", k_passwd);
  auto named = LookupContainerUser(passwd, "www-data");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->uid, 33u);

  // No user means root, with the home the file gives it.
  auto root = LookupContainerUser(passwd, "");
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->home, "/root");

  // Without a readable file: root by default, numbers as they are, names not at all.
  const std::string missing = dir / "missing/passwd";
  root = LookupContainerUser(missing, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->home, "/");
  auto numbered = LookupContainerUser(missing, "1000");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->uid, 1000u);
  EXPECT_FALSE(LookupContainerUser(missing, "www-data"));
  // A directory (or anything but a regular file) in its place is not read.
  EXPECT_FALSE(LookupContainerUser(dir / "etc", "www-data"));
}

}  // namespace
}  // namespace tessaline::runtime
