/*
 * Tests volume specs of the form source:target[:options], the systemd-nspawn argument built from
 * them, and the rules for one volume and for a whole set. ParseVolumeSpec turns one item into a
 * Volume, and ParseVolumeSpecs splits a semicolon list and prefixes any item error.
 * Volume::Validate checks one volume's paths, and ValidateAll validates each volume before looking
 * for duplicate and nested targets. Expected Volumes are compared whole, so every field, including
 * the mount flags, must match.
 */
#include "mount/volume_spec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::mount {
namespace {

// Sets only the two paths; every other field keeps its default, which a spec without options must
// also produce.
Volume vol(std::string source, std::string target) {
  Volume v;
  v.Source = std::move(source);
  v.Target = std::move(target);
  return v;
}

// Options are comma-separated, trimmed and case-insensitive, empty ones are skipped, and a later
// option overrides an earlier one, so "ro,rw" ends read-write. Source and target are stored as
// given, while NspawnArg uses cleaned paths and picks --bind-ro or --bind from ReadOnly alone.
TEST(ParseVolumeSpec, ItemsGiveVolumesWithTheirOptionsApplied) {
  struct Case {
    const char* item;
    Volume want;
    const char* nspawn_arg;
  };
  auto ro = [](Volume v) {
    v.ReadOnly = true;
    return v;
  };
  Volume ro_create = ro(vol("/srv/data", "/data"));
  ro_create.CreateSource = true;
  // flipped shows the defaults: NoDev and NoSuid on, NoExec off. dev and suid clear the first two,
  // and noexec sets the third.
  Volume flipped = vol("/srv/data", "/data");
  flipped.NoDev = false;
  flipped.NoSuid = false;
  flipped.NoExec = true;
  // Each flag set and then reversed ends at its default, so flipped_back equals a plain volume.
  Volume flipped_back = vol("/srv/data", "/data");
  const std::vector<Case> cases = {
      {"/srv/data:/data:ro", ro(vol("/srv/data", "/data")), "--bind-ro=/srv/data:/data"},
      {"/srv/data:/data", vol("/srv/data", "/data"), "--bind=/srv/data:/data"},
      {"  /srv/data:/data  ", vol("/srv/data", "/data"), "--bind=/srv/data:/data"},
      {"/srv/data:/data:RO, create", ro_create, "--bind-ro=/srv/data:/data"},
      {"/srv/data:/data:ro,rw", vol("/srv/data", "/data"), "--bind=/srv/data:/data"},
      {"/srv/data:/data:readwrite,ReadOnly", ro(vol("/srv/data", "/data")),
       "--bind-ro=/srv/data:/data"},
      {"/srv/data:/data:dev,suid,noexec", flipped, "--bind=/srv/data:/data"},
      {"/srv/data:/data:dev,nodev,suid,nosuid,noexec,exec", flipped_back, "--bind=/srv/data:/data"},
      {"/srv/data:/data:,, ro ,", ro(vol("/srv/data", "/data")), "--bind-ro=/srv/data:/data"},
      {"/srv/data:/data:", vol("/srv/data", "/data"), "--bind=/srv/data:/data"},
      // The argument carries the cleaned paths.
      {"/srv//data/./x/:/data/:ro", ro(vol("/srv//data/./x/", "/data/")),
       "--bind-ro=/srv/data/x:/data"},
      // systemd-nspawn undoes backslash escapes: a backslash reaches it escaped, so the path it
      // binds is the one that was checked (and not "/srv/../dev/sda").
      {"/srv/\\x2e\\x2e/dev/sda:/d", vol("/srv/\\x2e\\x2e/dev/sda", "/d"),
       "--bind=/srv/\\\\x2e\\\\x2e/dev/sda:/d"},
  };
  for (const Case& c : cases) {
    auto got = ParseVolumeSpec(c.item);
    ASSERT_TRUE(got) << c.item << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.item;
    // The mount flags never appear in the argument; only ReadOnly changes it.
    EXPECT_EQ(got->NspawnArg(), c.nspawn_arg) << c.item;
  }
}

// Everything after the second colon is the option list, so "ro:x" is one unknown option. The spec
// quoted in the error has had its outer blanks trimmed, as the "Bogus" case shows.
TEST(ParseVolumeSpec, MalformedItemsAreRefused) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "empty volume spec"},
      {"   ", "empty volume spec"},
      {"/srv/data", R"(volume spec must be source:target[:options], got "/srv/data")"},
      {"/srv/data:/data:ro:x", R"(unknown volume option "ro:x" in spec "/srv/data:/data:ro:x")"},
      {"/srv/data:/data:ro, Bogus ",
       R"(unknown volume option "Bogus" in spec "/srv/data:/data:ro, Bogus")"},
      {"/srv/data:/data:bind", R"(unknown volume option "bind" in spec "/srv/data:/data:bind")"},
  };
  for (const auto& [item, message] : cases) {
    auto got = ParseVolumeSpec(item);
    ASSERT_FALSE(got) << item;
    EXPECT_EQ(got.error().message(), message) << item;
  }
}

// Blank items between semicolons are dropped, not refused, and an error from any item is wrapped
// with "invalid volume spec: ".
TEST(ParseVolumeSpecs, ItemsAreSplitAtSemicolonsAndEmptyOnesSkipped) {
  auto none = ParseVolumeSpecs("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto blanks = ParseVolumeSpecs(" ; ;");
  ASSERT_TRUE(blanks);
  EXPECT_TRUE(blanks->empty());

  auto two = ParseVolumeSpecs("/a:/x:ro; ;  /b:/y ;");
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].NspawnArg(), "--bind-ro=/a:/x");
  EXPECT_EQ((*two)[1].NspawnArg(), "--bind=/b:/y");

  auto bad = ParseVolumeSpecs("/a:/x;/b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            R"(invalid volume spec: volume spec must be source:target[:options], got "/b")");
}

// Source rules fail before target rules when both apply ("srv", "data"). '..' is refused only in
// the source; a target with '..' is cleaned and then matched, so "/dev/../dev/x" hits /dev and
// "/x/.." becomes "/". Blocked prefixes match whole components of the cleaned path, so /device and
// /devices pass, while the message quotes the raw path. "//" cleans to "/", and a NUL byte is
// shown escaped.
TEST(Volume, ValidateAppliesThePathRulesInOrder) {
  const std::vector<std::pair<Volume, const char*>> cases = {
      {vol("/srv", "/data"), nullptr},
      {vol("/srv", "/device"), nullptr},
      {vol("/devices", "/x"), nullptr},
      {vol("/data/a..b", "/x"), nullptr},
      {vol("srv", "/data"), R"(source path must be absolute: "srv")"},
      {vol("", "/data"), R"(source path must be absolute: "")"},
      {vol("srv", "data"), R"(source path must be absolute: "srv")"},
      {vol("/srv", "data"), R"(target path must be absolute: "data")"},
      {vol("/srv/x/../y", "/y"), R"(source path contains traversal: "/srv/x/../y")"},
      {vol("/data/../etc", "/y"), R"(source path contains traversal: "/data/../etc")"},
      {vol("/proc/1", "/x"), R"(source path "/proc/1" is under blocked prefix /proc)"},
      {vol("/dev", "/x"), R"(source path "/dev" is under blocked prefix /dev)"},
      {vol("//sys/./kernel", "/x"), R"(source path "//sys/./kernel" is under blocked prefix /sys)"},
      {vol("/srv", "/sys/fs"), R"(target path "/sys/fs" is under blocked prefix /sys)"},
      {vol("/srv", "/dev/../dev/x"), R"(target path "/dev/../dev/x" is under blocked prefix /dev)"},
      {vol("/srv", "/"), "target path must not be /"},
      {vol("/srv", "/x/.."), "target path must not be /"},
      {vol("/", "/x"), "source path must not be / (would expose entire host)"},
      {vol("//", "/x"), "source path must not be / (would expose entire host)"},
      {vol(std::string("/srv\0x", 6), "/x"), R"(source path contains a NUL byte: "/srv\x00x")"},
  };
  for (const auto& [volume, message] : cases) {
    auto valid = volume.Validate();
    // A null message marks a volume that must pass.
    if (message == nullptr) {
      EXPECT_TRUE(valid) << volume.Source << ":" << volume.Target << ": "
                         << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << volume.Source << ":" << volume.Target;
      EXPECT_EQ(valid.error().message(), message);
    }
  }
}

// Targets are compared after cleaning, so "/data/" duplicates "/data" and "/data//" holds
// "/data/sub/". A duplicate names both indices, and a nested pair names the inner path first,
// whatever the order of the volumes. Each volume is validated first, with its index and
// source:target prefixed, so a bad second volume is reported instead of the repeated "/x".
TEST(ValidateAll, RulesAcrossVolumes) {
  struct Case {
    std::vector<Volume> volumes;
    const char* message;  // null: valid
  };
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{vol("/a", "/data"), vol("/b", "/data2")}, nullptr},
      {{vol("/a", "/data"), vol("/b", "/other"), vol("/c", "/data/")},
       R"(duplicate target path "/data" in volume[0] and volume[2])"},
      {{vol("/a", "/data"), vol("/b", "/data/sub")},
       R"(nested mount detected: "/data/sub" is inside "/data")"},
      {{vol("/a", "/data/sub/"), vol("/b", "/data//")},
       R"(nested mount detected: "/data/sub" is inside "/data")"},
      {{vol("/a", "/x"), vol("/proc/1", "/y")},
       R"(volume[1] (/proc/1:/y): source path "/proc/1" is under blocked prefix /proc)"},
      // A bad volume is reported before a duplicate that follows it.
      {{vol("/a", "/x"), vol("rel", "/x")},
       R"(volume[1] (rel:/x): source path must be absolute: "rel")"},
  };
  for (const Case& c : cases) {
    auto valid = ValidateAll(c.volumes);
    if (c.message == nullptr) {
      EXPECT_TRUE(valid) << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.message;
      EXPECT_EQ(valid.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace tessaline::mount
