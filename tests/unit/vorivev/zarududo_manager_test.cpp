// The ZarudUdo manager: the name rule, creating (and what a failed creation leaves: nothing),
// loading, listing, attaching and detaching real overlays, snapshots and destroying.
#include "vorivev/zarududo_manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "zarududo_fixture.hpp"

namespace tessaline::vorivev {
namespace {

using tessaline::testing::TempDir;
using testing::describe_tree;
using testing::entries_of;
using testing::in_private_mounts;
using testing::mount_count;
using testing::mount_tmpfs;
using testing::present;
using testing::read_text;
using testing::write_text;

// The rule the manager reports: an ASCII letter or digit, then up to 127 of letters, digits, '.',
// '_' and '-', so 128 characters at most.
const std::string k_pattern = "^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$";

// Dereferenced unchecked, so callers pass only valid literal timestamps.
util::Timestamp at(const char* text) { return *util::ParseRFC3339Timestamp(text); }

ZarudUdoManager manager_at(const std::string& root, OverlayHost host = {}) {
  ZarudUdoManager manager(root, std::move(host));
  // A fixed clock makes CreatedAt and generated snapshot ids predictable; this moment gives the id
  // "20240501-120003".
  manager.now = [] { return at("2024-05-01T12:00:03.5Z"); };
  return manager;
}

using tessaline::testing::PermissionsOf;

TEST(ZarudUdoNames, FollowTheRule) {
  // 128 characters is the longest accepted; longest + "a" (129) is refused below.
  const std::string longest(128, 'a');
  for (const std::string& name :
       {std::string("a"), std::string("0"), std::string("Data_v1.2-rc"), longest}) {
    EXPECT_TRUE(ZarudUdoManager::validateName(name)) << name;
  }
  for (const std::string& name :
       {std::string(""), std::string("-x"), std::string(".x"), std::string("_x"), std::string("."),
        std::string(".."), std::string("a/b"), std::string("a b"), std::string("a\n"),
        std::string("caf\xc3\xa9"), longest + "a"}) {
    auto valid = ZarudUdoManager::validateName(name);
    ASSERT_FALSE(valid) << name;
    EXPECT_EQ(valid.error().message(),
              "invalid zarududo name " + util::Quote(name) + ": must match " + k_pattern);
  }
}

TEST(ZarudUdoPaths, AreBelowTheCleanedRoot) {
  // The root is cleaned: the doubled slash, the "." and the trailing slash are dropped. An empty
  // root falls back to the default.
  ZarudUdoManager manager("/srv//zud/./");
  EXPECT_EQ(manager.root(), "/srv/zud");
  EXPECT_EQ(manager.baseDir("v"), "/srv/zud/volumes/v/base");
  EXPECT_EQ(manager.deltaDir("v"), "/srv/zud/volumes/v/delta");
  EXPECT_EQ(manager.workDir("v"), "/srv/zud/volumes/v/work");
  EXPECT_EQ(manager.mergedDir("v"), "/srv/zud/volumes/v/merged");
  EXPECT_EQ(manager.metaPath("v"), "/srv/zud/volumes/v/meta.json");
  EXPECT_EQ(manager.snapDir("v", "s1"), "/srv/zud/volumes/v/snapshots/s1");
  EXPECT_EQ(ZarudUdoManager("").root(), "/var/corvane/zarududo");
}

TEST(ZarudUdoCreate, LaysOutADetachedVolume) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  // With umask 077 a plain mkdir 0755 would give 0700, so the 0755 and 0644 checks show the
  // manager sets modes itself.
  const mode_t saved = ::umask(077);
  auto created = manager.Create("data", {.Owner = "team"});
  ::umask(saved);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->Backend, "directory");
  EXPECT_EQ(created->CreatedAt, at("2024-05-01T12:00:03.5Z"));

  const std::string volume = manager.volume_dir("data");
  // Exactly six entries, with no temporary meta file left behind.
  EXPECT_EQ(entries_of(volume), (std::vector<std::string>{"base", "delta", "merged", "meta.json",
                                                          "snapshots", "work"}));
  for (const char* sub : {"base", "delta", "work", "merged", "snapshots"}) {
    EXPECT_EQ(PermissionsOf(volume + "/" + sub), 0755u) << sub;
  }
  EXPECT_EQ(PermissionsOf(manager.metaPath("data")), 0644u);
  // The meta file is written byte for byte: two-space indent, no trailing newline, and the half
  // second kept in created_at.
  EXPECT_EQ(read_text(manager.metaPath("data")),
            "{\n  \"name\": \"data\",\n  \"backend\": \"directory\",\n  \"persistent\": false,\n"
            "  \"owner\": \"team\",\n  \"created_at\": \"2024-05-01T12:00:03.5Z\"\n}");
  EXPECT_TRUE(manager.Exists("data"));
  EXPECT_FALSE(manager.IsMounted("data"));
  auto loaded = manager.Load("data");
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Load must give back what Create returned.
  EXPECT_EQ(*loaded, *created);
}

TEST(ZarudUdoCreate, SeedsTheBaseWithOwnersAndModes) {
  TempDir dir;
  const std::string seed = dir / "seed";
  write_text(seed + "/etc/app.conf", "port=80\n");
  write_text(seed + "/bin/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chown((seed + "/bin/tool").c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chmod((seed + "/bin/tool").c_str(), 0750), 0);
  ASSERT_EQ(::symlink("etc/app.conf", (seed + "/conf").c_str()), 0);
  auto manager = manager_at(dir / "root");
  auto created = manager.Create("seeded", {.BaseSeed = seed, .Persistent = true});
  ASSERT_TRUE(created) << created.error().message();
  // BaseRef records the seed's path as given.
  EXPECT_EQ(created->BaseRef, seed);
  EXPECT_TRUE(created->Persistent);
  // The base must match the seed in owners, modes, link targets and content.
  EXPECT_EQ(describe_tree(manager.baseDir("seeded")), describe_tree(seed));
  // A new volume starts with an empty delta, whatever the seed holds.
  EXPECT_EQ(entries_of(manager.deltaDir("seeded")), std::vector<std::string>{});
}

TEST(ZarudUdoCreate, RefusalsLeaveEverythingAsItWas) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  ASSERT_TRUE(manager.Create("taken", {}));
  write_text(manager.deltaDir("taken") + "/data", "precious");
  const std::string meta_before = read_text(manager.metaPath("taken"));
  const std::string file_seed = dir.write("not-a-dir", "x");

  struct Case {
    std::string name;
    ZarudUdoCreateOptions options;
    std::string error;
  };
  // Each refusal is checked before anything is made: name, backend, existing volume, and a seed
  // that is a file or absent.
  const std::vector<Case> cases = {
      {"-x", {}, "invalid zarududo name \"-x\": must match " + k_pattern},
      {"zfs",
       {.Backend = "zfs"},
       "zarududo backend \"zfs\" is not available (only \"directory\" is implemented)"},
      {"taken", {}, "zarududo \"taken\" already exists"},
      {"file-seed",
       {.BaseSeed = file_seed},
       "base seed \"" + file_seed + "\" is not a readable directory: not a directory"},
      {"missing-seed",
       {.BaseSeed = dir / "absent"},
       "base seed \"" + (dir / "absent") + "\" is not a readable directory: stat " +
           (dir / "absent") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto created = manager.Create(c.name, c.options);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), c.error);
    // "taken" is skipped because its directory exists already, and so is "-x".
    if (c.name != "taken" && c.name != "-x") EXPECT_FALSE(present(manager.volume_dir(c.name)));
  }
  // The existing volume's meta and delta must be untouched by the failed Create of the same name.
  EXPECT_EQ(read_text(manager.metaPath("taken")), meta_before);
  EXPECT_EQ(read_text(manager.deltaDir("taken") + "/data"), "precious");
  auto names = manager.List();
  ASSERT_TRUE(names);
  // List shows only the one real volume, so no refused creation left a half-made volume.
  EXPECT_EQ(*names, std::vector<std::string>{"taken"});
}

TEST(ZarudUdoCreate, FailuresPartWayLeaveNoVolumeDirectory) {
  TempDir dir;
  const std::string root = dir / "root";
  const std::string seed = dir / "seed";
  write_text(seed + "/big", std::string(256 * 1024, 'x'));
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  in_private_mounts([&] {
    auto manager = manager_at(root);
    const std::string volume = manager.volume_dir("v");
    struct Case {
      std::string tmpfs_options;  // what the root's file system can hold
      ZarudUdoCreateOptions options;
      std::string error_start;
    };
    // A tmpfs counts its own root among its inodes; a volume takes eight more (volumes, the
    // volume directory, five layers, meta.json).
    const std::vector<Case> cases = {
        {"nr_inodes=2",
         {},
         "failed to create " + volume + "/base: mkdir " + volume + ": no space left on device"},
        {"nr_inodes=4",
         {},
         "failed to create " + volume + "/delta: mkdir " + volume +
             "/delta: no space left on device"},
        {"nr_inodes=8", {}, "failed to write zarududo meta: open " + volume + "/.meta.json.tmp-"},
        {"size=64k",
         {.BaseSeed = seed},
         "failed to seed base from " + seed + ": write " + volume +
             "/base/big: no space left on device"},
        {"nr_inodes=9", {}, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.tmpfs_options);
      // Each case gets a fresh tmpfs over the root, so earlier cases leave nothing behind.
      mount_tmpfs(root, c.tmpfs_options);
      auto created = manager.Create("v", c.options);
      if (c.error_start.empty()) {
        EXPECT_TRUE(created) << created.error().message();
      } else {
        ASSERT_FALSE(created);
        EXPECT_TRUE(created.error().message().starts_with(c.error_start))
            << created.error().message();
        // On any failure the whole volume directory goes, while "volumes" may stay, but empty.
        EXPECT_FALSE(present(volume));
        EXPECT_EQ(entries_of(root + "/volumes"), std::vector<std::string>{});
      }
      // Unmounting also discards the volume made by the successful nr_inodes=9 case.
      ASSERT_EQ(::umount(root.c_str()), 0);
    }
  });
}

TEST(ZarudUdoMetaFile, IsReplacedWholeOrNotAtAll) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  auto created = manager.Create("v", {});
  ASSERT_TRUE(created);
  ZarudUdoMeta changed = *created;
  changed.Persistent = true;
  // writeMeta replaces the file in place, and Load sees the new value.
  ASSERT_TRUE(manager.writeMeta(changed));
  EXPECT_TRUE(manager.Load("v")->Persistent);

  // The rename cannot put a file over a non-empty directory: that error as it is, and the
  // temporary file beside it gone.
  ASSERT_EQ(::unlink(manager.metaPath("v").c_str()), 0);
  // The path turned into a non-empty directory makes the final rename fail.
  write_text(manager.metaPath("v") + "/in-the-way", "");
  auto written = manager.writeMeta(changed);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("rename " + manager.volume_dir("v") +
                                                    "/.meta.json.tmp-"))
      << written.error().message();
  EXPECT_TRUE(written.error().message().ends_with(" " + manager.metaPath("v") + ": is a directory"))
      << written.error().message();
  // The listing matches the complete layout, so no ".meta.json.tmp-" file is left.
  EXPECT_EQ(
      entries_of(manager.volume_dir("v")),
      (std::vector<std::string>{"base", "delta", "merged", "meta.json", "snapshots", "work"}));
}

TEST(ZarudUdoLoad, ReportsMissingAndCorruptVolumes) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  ASSERT_TRUE(manager.Create("corrupt", {}));
  write_text(manager.metaPath("corrupt"), "{\"name\": ");
  ASSERT_TRUE(manager.Create("fifo", {}));
  ASSERT_EQ(::unlink(manager.metaPath("fifo").c_str()), 0);
  // A FIFO at the meta path must be refused as not a regular file.
  ASSERT_EQ(::mkfifo(manager.metaPath("fifo").c_str(), 0644), 0);

  struct Case {
    std::string name;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"absent", "zarududo \"absent\" not found"},
      {"..", "invalid zarududo name \"..\": must match "},
      {"corrupt", "corrupt zarududo meta for \"corrupt\": parse error"},
      // Read without waiting for a writer.
      {"fifo", "read " + manager.metaPath("fifo") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    auto loaded = manager.Load(c.name);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_TRUE(loaded.error().message().starts_with(c.error_start)) << loaded.error().message();
  }
  // Exists gives false, not an error, for both an absent and an invalid name.
  EXPECT_FALSE(manager.Exists("absent"));
  EXPECT_FALSE(manager.Exists(".."));
}

TEST(ZarudUdoList, NamesOnlyVolumesSorted) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  // Before any volume exists, List gives an empty list, not an error.
  auto none = manager.List();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  for (const char* name : {"zeta", "Alpha", "beta"}) ASSERT_TRUE(manager.Create(name, {}));
  // None of these is listed: a directory without meta, a plain file, a symlink to a real volume,
  // and a hidden directory with meta.
  ASSERT_EQ(::mkdir((dir / "root/volumes/no-meta").c_str(), 0755), 0);
  write_text(dir / "root/volumes/stray-file", "");
  ASSERT_EQ(::symlink("zeta", (dir / "root/volumes/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "root/volumes/.hidden").c_str(), 0755), 0);
  write_text(dir / "root/volumes/.hidden/meta.json", "{}");
  auto names = manager.List();
  ASSERT_TRUE(names) << names.error().message();
  // Order is by byte value, so uppercase "Alpha" comes before "beta".
  EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "beta", "zeta"}));

  // A root that is a file makes reading root/volumes fail with the open error as it is.
  auto broken = manager_at(dir / "root/volumes/stray-file").List();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "open " + (dir / "root/volumes/stray-file/volumes") + ": not a directory");
}

TEST(ZarudUdoAttach, MountsOnceAndWritesLandInTheDelta) {
  TempDir dir;
  // A blank in the root: the mount table escapes it, and a volume that is not recognised as
  // mounted would be mounted a second time.
  const std::string root = dir / "storage root";
  const std::string seed = dir / "seed";
  write_text(seed + "/base.txt", "from the base");
  in_private_mounts([&] {
    auto manager = manager_at(root);
    ASSERT_TRUE(manager.Create("vol", {.BaseSeed = seed}));
    auto merged = manager.Attach("vol");
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(*merged, manager.mergedDir("vol"));
    EXPECT_TRUE(manager.IsMounted("vol"));
    // A second Attach finds the existing mount and returns the same path; mount_count stays 1.
    auto again = manager.Attach("vol");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, *merged);
    EXPECT_EQ(mount_count(*merged), 1);

    EXPECT_EQ(read_text(*merged + "/base.txt"), "from the base");
    // Writes through the merged view are copied up into the delta; the base keeps its content and
    // gains no new entries.
    write_text(*merged + "/base.txt", "changed");
    write_text(*merged + "/new/file.txt", "new");
    EXPECT_EQ(read_text(manager.deltaDir("vol") + "/base.txt"), "changed");
    EXPECT_EQ(read_text(manager.deltaDir("vol") + "/new/file.txt"), "new");
    EXPECT_EQ(read_text(manager.baseDir("vol") + "/base.txt"), "from the base");
    EXPECT_FALSE(present(manager.baseDir("vol") + "/new"));

    // Snapshot and restore are refused while the volume is mounted.
    EXPECT_EQ(manager.Snapshot("vol", "s1").error().message(),
              "zarududo \"vol\" is mounted; detach before snapshot");
    EXPECT_EQ(manager.Restore("vol", "s1").error().message(),
              "zarududo \"vol\" is mounted; detach before restore");

    ASSERT_TRUE(manager.Detach("vol"));
    EXPECT_FALSE(manager.IsMounted("vol"));
    EXPECT_EQ(mount_count(*merged), 0);
    EXPECT_FALSE(present(*merged + "/base.txt"));
    // Detach succeeds on a volume already detached and on one never created; only an invalid name
    // fails.
    EXPECT_TRUE(manager.Detach("vol"));
    EXPECT_TRUE(manager.Detach("never-created"));
    EXPECT_EQ(manager.Detach("../x").error().message(),
              "invalid zarududo name \"../x\": must match " + k_pattern);
    // Detaching keeps the delta, and with it the changes.
    EXPECT_EQ(read_text(manager.deltaDir("vol") + "/base.txt"), "changed");
  });
}

TEST(ZarudUdoAttach, FailuresSayWhichVolume) {
  TempDir dir;
  // /bin/false as the mount program makes the command path fail with exit status 1, so the message
  // reports both the syscall's error and the command's.
  auto manager = manager_at(dir / "root", OverlayHost{.mount_program = "/bin/false"});
  // A missing volume fails before any mount is tried.
  EXPECT_EQ(manager.Attach("nope").error().message(), "zarududo \"nope\" not found");
  ASSERT_TRUE(manager.Create("v", {}));
  in_private_mounts([&] {
    // Without its work directory the overlay cannot be mounted, by either way.
    ASSERT_EQ(::rmdir(manager.workDir("v").c_str()), 0);
    auto attached = manager.Attach("v");
    ASSERT_FALSE(attached);
    EXPECT_EQ(attached.error().message(),
              "failed to attach zarududo \"v\": overlay mount failed: syscall=no such file or "
              "directory, cmd=exit status 1");
    EXPECT_FALSE(manager.IsMounted("v"));
  });
}

TEST(ZarudUdoSnapshot, CopiesTheDeltaUnderItsId) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  ASSERT_TRUE(manager.Create("v", {}));
  write_text(manager.deltaDir("v") + "/a/b.txt", "b");
  // An empty id takes the clock: 2024-05-01T12:00:03.5Z gives "20240501-120003", with the fraction
  // dropped.
  auto stamped = manager.Snapshot("v", "");
  ASSERT_TRUE(stamped) << stamped.error().message();
  EXPECT_EQ(*stamped, "20240501-120003");
  EXPECT_EQ(describe_tree(manager.snapDir("v", *stamped) + "/delta"),
            describe_tree(manager.deltaDir("v")));
  // The snapshot directory gets 0755.
  EXPECT_EQ(PermissionsOf(manager.snapDir("v", *stamped)), 0755u);

  auto named = manager.Snapshot("v", "before-upgrade");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(*named, "before-upgrade");
  EXPECT_EQ(manager.Snapshot("v", "before-upgrade").error().message(),
            "snapshot \"before-upgrade\" already exists for zarududo \"v\"");
  // Snapshot ids follow the volume name rule, and the message prefixes the name error.
  for (const std::string id : {"..", "a/b", "-x"}) {
    EXPECT_EQ(manager.Snapshot("v", id).error().message(),
              "invalid snapshot id: invalid zarududo name " + util::Quote(id) + ": must match " +
                  k_pattern);
  }
  EXPECT_EQ(manager.Snapshot("absent", "s").error().message(), "zarududo \"absent\" not found");
  // Only the two successful snapshots exist; the refused ids created nothing.
  EXPECT_EQ(entries_of(manager.snapshots_dir("v")),
            (std::vector<std::string>{"20240501-120003", "before-upgrade"}));
}

TEST(ZarudUdoSnapshot, FailedCopyLeavesNoSnapshot) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  ASSERT_TRUE(manager.Create("v", {}));
  write_text(manager.deltaDir("v") + "/big", std::string(256 * 1024, 'x'));
  in_private_mounts([&] {
    // A 64k tmpfs over the snapshots directory cannot hold the 256 KiB file, so the copy fails
    // part way.
    mount_tmpfs(manager.snapshots_dir("v"), "size=64k");
    auto snapshot = manager.Snapshot("v", "s1");
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().message(), "failed to snapshot delta: write " +
                                              manager.snapDir("v", "s1") +
                                              "/delta/big: no space left on device");
    // The half-written snapshot is removed entirely.
    EXPECT_EQ(entries_of(manager.snapshots_dir("v")), std::vector<std::string>{});
  });
}

TEST(ZarudUdoDestroy, RemovesEverythingAndNeedsForceForPersistentVolumes) {
  TempDir dir;
  auto manager = manager_at(dir / "root");
  ASSERT_TRUE(manager.Create("keep", {.Persistent = true}));
  ASSERT_TRUE(manager.Snapshot("keep", "s1"));
  // A persistent volume needs force; refused, it still exists.
  EXPECT_EQ(manager.Destroy("keep", false).error().message(),
            "zarududo \"keep\" is persistent; refusing to destroy without force");
  EXPECT_TRUE(manager.Exists("keep"));
  ASSERT_TRUE(manager.Destroy("keep", true));
  EXPECT_FALSE(present(manager.volume_dir("keep")));
  // After removal, destroying again reports not found.
  EXPECT_EQ(manager.Destroy("keep", true).error().message(), "zarududo \"keep\" not found");

  ASSERT_TRUE(manager.Create("plain", {}));
  ASSERT_TRUE(manager.Destroy("plain", false));
  // A non-persistent volume goes without force, leaving "volumes" empty.
  EXPECT_EQ(entries_of(dir / "root/volumes"), std::vector<std::string>{});
}

TEST(ZarudUdoDestroy, DetachesAMountedVolumeFirst) {
  TempDir dir;
  in_private_mounts([&] {
    auto manager = manager_at(dir / "root");
    ASSERT_TRUE(manager.Create("v", {}));
    auto merged = manager.Attach("v");
    ASSERT_TRUE(merged);
    write_text(*merged + "/data", "x");
    // Destroy unmounts the attached overlay itself before removing the volume.
    auto destroyed = manager.Destroy("v", false);
    ASSERT_TRUE(destroyed) << destroyed.error().message();
    EXPECT_EQ(mount_count(*merged), 0);
    EXPECT_FALSE(present(manager.volume_dir("v")));
  });
}

TEST(ZarudUdoDestroy, StoppedHalfWayItKeepsTheVolumeToDestroyAgain) {
  TempDir dir;
  in_private_mounts([&] {
    auto manager = manager_at(dir / "root");
    ASSERT_TRUE(manager.Create("v", {}));
    const std::string merged = manager.mergedDir("v");
    // Two mounts stacked on the merged view: detaching takes one away, the other stays busy.
    mount_tmpfs(merged, "size=1m");
    mount_tmpfs(merged, "size=1m");
    auto destroyed = manager.Destroy("v", false);
    ASSERT_FALSE(destroyed);
    // The error is the removal's own: merged stays a busy mount point.
    EXPECT_EQ(destroyed.error().message(), "unlinkat " + merged + ": device or resource busy");
    EXPECT_TRUE(manager.Exists("v"));
    // Load still succeeding shows the meta file survived, so the volume can be destroyed again.
    ASSERT_TRUE(manager.Load("v"));

    // Once the remaining mount is gone, the same Destroy call finishes the job.
    ASSERT_EQ(::umount(merged.c_str()), 0);
    ASSERT_TRUE(manager.Destroy("v", false));
    EXPECT_FALSE(present(manager.volume_dir("v")));
  });
}

}  // namespace
}  // namespace tessaline::vorivev
