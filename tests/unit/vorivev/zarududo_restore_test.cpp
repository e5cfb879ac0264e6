// Restoring a ZarudUdo's delta: the swap, each way it can fail, a restore ended at every step
// and put right by the next Load, and the round trip through a real overlay that must give back
// the merged view exactly (deletions, replaced directories and owners included).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/quote.hpp"
#include "vorivev/zarududo_manager.hpp"
#include "zarududo_fixture.hpp"

namespace tessaline::vorivev {
namespace {

using tessaline::testing::TempDir;
using testing::describe_tree;
using testing::entries_of;
using testing::in_child;
using testing::in_private_mounts;
using testing::mount_tmpfs;
using testing::present;
using testing::read_text;
using testing::write_text;

// A volume whose delta holds "old" and whose snapshot s1 holds "snap", with leftovers of an
// overlay in its work directory.
struct RestoreFixture {
  // Makes the snapshot and the later delta differ both in a file's content and in which names
  // exist, and leaves a file under the work directory so that emptying it can be checked. The two
  // tree descriptions are taken last, for later comparison.
  explicit RestoreFixture(const std::string& root) : manager(root) {
    EXPECT_TRUE(manager.Create("v", {}));
    write_text(manager.deltaDir("v") + "/state", "snap");
    write_text(manager.deltaDir("v") + "/only-in-snapshot", "");
    EXPECT_TRUE(manager.Snapshot("v", "s1"));
    write_text(manager.deltaDir("v") + "/state", "old");
    std::filesystem::remove(manager.deltaDir("v") + "/only-in-snapshot");
    write_text(manager.deltaDir("v") + "/only-in-old", "");
    write_text(manager.workDir("v") + "/work/leftover", "");
    old_delta = describe_tree(manager.deltaDir("v"));
    snapshot_delta = describe_tree(manager.snapDir("v", "s1") + "/delta");
  }
  std::string delta() const { return manager.deltaDir("v"); }
  // The entries of the volume directory that are not always there.
  std::vector<std::string> transient() const {
    std::vector<std::string> found;
    for (const std::string& name : entries_of(manager.volume_dir("v"))) {
      if (name.starts_with("delta.")) found.push_back(name);
    }
    return found;
  }

  ZarudUdoManager manager;
  std::string old_delta;
  std::string snapshot_delta;
};

// After a restore, the delta must equal the snapshot's tree, no delta.* entry may remain, and the
// work directory must be empty with mode 0755. Masking with 07777 drops the file-type bits before
// the compare.
TEST(ZarudUdoRestore, SwapsInTheSnapshotAndEmptiesTheWorkDirectory) {
  TempDir dir;
  RestoreFixture f(dir / "root");
  ASSERT_NE(f.old_delta, f.snapshot_delta);
  auto restored = f.manager.Restore("v", "s1");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(describe_tree(f.delta()), f.snapshot_delta);
  EXPECT_EQ(f.transient(), std::vector<std::string>{});
  EXPECT_EQ(entries_of(f.manager.workDir("v")), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(f.manager.workDir("v").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The snapshot stays and can be restored again.
  write_text(f.delta() + "/state", "changed again");
  ASSERT_TRUE(f.manager.Restore("v", "s1"));
  EXPECT_EQ(describe_tree(f.delta()), f.snapshot_delta);
}

// Each refusal has an exact message, and none of them may touch the delta. Ids that fail the name
// pattern are quoted with util::Quote, as the message does.
TEST(ZarudUdoRestore, RefusesUnknownAndInvalidSnapshots) {
  TempDir dir;
  RestoreFixture f(dir / "root");
  EXPECT_EQ(f.manager.Restore("v", "nope").error().message(),
            "snapshot \"nope\" not found for zarududo \"v\"");
  // "..", a path with a slash, and the empty id all fail the same name pattern.
  for (const std::string id : {"..", "a/b", ""}) {
    EXPECT_EQ(f.manager.Restore("v", id).error().message(),
              "invalid snapshot id: invalid zarududo name " + util::Quote(id) +
                  ": must match ^[a-zA-Z0-9][a-zA-Z0-9._-]{0,127}$");
  }
  EXPECT_EQ(f.manager.Restore("w", "s1").error().message(), "zarududo \"w\" not found");
  EXPECT_EQ(describe_tree(f.delta()), f.old_delta);
}

TEST(ZarudUdoRestore, EachFailureKeepsTheCurrentDelta) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  // Each case makes the next step of Restore fail in turn. Each must leave the old delta and no
  // delta.* leftovers. The mounts these cases make are made inside in_private_mounts.
  in_private_mounts([&] {
    {
      SCOPED_TRACE("staging copy fails: the file system is full");
      // On a 256 KiB tmpfs, the 160 KiB file written into the snapshot needs another 160 KiB in
      // the staged copy. That is 320 KiB, more than fits, so the copy into delta.restore fails.
      mount_tmpfs(root, "size=256k");
      RestoreFixture f(root);
      write_text(f.manager.snapDir("v", "s1") + "/delta/big", std::string(160 * 1024, 'x'));
      auto restored = f.manager.Restore("v", "s1");
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), "failed to stage restore: write " + f.delta() +
                                                ".restore/big: no space left on device");
      EXPECT_EQ(describe_tree(f.delta()), f.old_delta);
      EXPECT_EQ(f.transient(), std::vector<std::string>{});
      // Unmounting drops everything on the tmpfs, so the next case starts from an empty root.
      ASSERT_EQ(::umount(root.c_str()), 0);
    }
    {
      SCOPED_TRACE("setting the delta aside fails: it is a mount point");
      RestoreFixture f(root);
      // Bind-mounting the delta onto itself makes it a mount point, so renaming it to delta.old
      // fails with EBUSY.
      ASSERT_EQ(::mount(f.delta().c_str(), f.delta().c_str(), nullptr, MS_BIND, nullptr), 0);
      auto restored = f.manager.Restore("v", "s1");
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), "failed to move current delta aside: rename " +
                                                f.delta() + " " + f.delta() +
                                                ".old: device or resource busy");
      EXPECT_EQ(describe_tree(f.delta()), f.old_delta);
      EXPECT_EQ(f.transient(), std::vector<std::string>{});
      ASSERT_EQ(::umount(f.delta().c_str()), 0);
      // The next fixture reuses the same root and creates "v" again, so this volume's tree is
      // cleared first.
      std::filesystem::remove_all(root + "/volumes");
    }
    {
      SCOPED_TRACE("the swap fails: the staged copy went missing");
      RestoreFixture f(root);
      // restore_step is called after each step. Removing the staged copy right after the delta was
      // set aside makes the rename into place fail, and Restore must then put delta.old back as
      // delta.
      f.manager.restore_step = [&](RestoreStep step) {
        if (step == RestoreStep::DeltaSetAside) std::filesystem::remove_all(f.delta() + ".restore");
      };
      auto restored = f.manager.Restore("v", "s1");
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), "failed to swap restored delta: rename " + f.delta() +
                                                ".restore " + f.delta() +
                                                ": no such file or directory");
      EXPECT_EQ(describe_tree(f.delta()), f.old_delta);
      EXPECT_EQ(f.transient(), std::vector<std::string>{});
    }
  });
}

// Each case stops the process at one step and then checks which layers are left. Before the swap,
// Load must go back to the old delta; after it, Load must keep the snapshot and clear what is left
// over.
TEST(ZarudUdoRestore, EndedAtAnyStepTheNextLoadPutsItRight) {
  struct Case {
    RestoreStep step;
    const char* name;
    std::vector<std::string> left_behind;  // right after the process ended
    bool restored;                         // what the delta is once Load has run
  };
  const std::vector<Case> cases = {
      {RestoreStep::Staged, "staged", {"delta", "delta.restore"}, false},
      {RestoreStep::DeltaSetAside, "set aside", {"delta.old", "delta.restore"}, false},
      {RestoreStep::Swapped, "swapped", {"delta", "delta.old"}, true},
      {RestoreStep::WorkRecreated, "work recreated", {"delta", "delta.old"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RestoreFixture f(dir / "root");
    // The fixture is built before the child starts, so the parent sees the same files afterwards.
    // _exit skips destructors and any cleanup, as an abrupt end would. A status of 3 means Restore
    // returned without reaching the step.
    const int status = in_child([&] {
      f.manager.restore_step = [&](RestoreStep step) {
        if (step == c.step) ::_exit(0);
      };
      (void)f.manager.Restore("v", "s1");
      ::_exit(3);  // the step was never reached
    });
    ASSERT_EQ(status, 0);
    std::vector<std::string> layers;
    // Unlike transient(), this also counts the plain "delta" entry, to show which layers exist
    // right after the stop.
    for (const std::string& name : entries_of(f.manager.volume_dir("v"))) {
      if (name.starts_with("delta")) layers.push_back(name);
    }
    EXPECT_EQ(layers, c.left_behind);

    auto loaded = f.manager.Load("v");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(describe_tree(f.delta()), c.restored ? f.snapshot_delta : f.old_delta);
    EXPECT_EQ(f.transient(), std::vector<std::string>{});
    // The work directory is only checked when the swap happened. In the swapped case the process
    // stopped before the work step, so Load must finish it.
    if (c.restored) EXPECT_EQ(entries_of(f.manager.workDir("v")), std::vector<std::string>{});
    // And the volume works as before: another restore goes through.
    ASSERT_TRUE(f.manager.Restore("v", "s1"));
    EXPECT_EQ(describe_tree(f.delta()), f.snapshot_delta);
  }
}

// A real overlay with a seeded base is used so that the delta holds overlay markers, not just
// plain files.
TEST(ZarudUdoRestore, RoundTripGivesBackTheMergedViewExactly) {
  TempDir dir;
  const std::string seed = dir / "seed";
  write_text(seed + "/deleted.txt", "to be deleted");
  write_text(seed + "/owned.txt", "to be chowned");
  write_text(seed + "/replaced/old-a", "a");
  write_text(seed + "/replaced/old-b", "b");
  write_text(seed + "/later.txt", "changed after the snapshot");
  in_private_mounts([&] {
    auto manager = ZarudUdoManager(dir / "root");
    ASSERT_TRUE(manager.Create("v", {.BaseSeed = seed}));
    auto merged_or = manager.Attach("v");
    ASSERT_TRUE(merged_or) << merged_or.error().message();
    const std::string merged = *merged_or;
    // Through the merged view: delete a base file, replace a base directory, chown a base file.
    std::filesystem::remove(merged + "/deleted.txt");
    std::filesystem::remove_all(merged + "/replaced");
    ASSERT_EQ(::mkdir((merged + "/replaced").c_str(), 0700), 0);
    write_text(merged + "/replaced/new", "new");
    ASSERT_EQ(::chown((merged + "/owned.txt").c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod((merged + "/owned.txt").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("owned.txt", (merged + "/link").c_str()), 0);
    const std::string at_snapshot = describe_tree(merged);
    ASSERT_TRUE(manager.Detach("v"));

    // What makes this hard is in the delta: a whiteout and an opaque directory.
    struct stat st {};
    // An overlay whiteout is a character device with device number 0. An opaque directory carries
    // the trusted.overlay.opaque xattr. Both are checked before snapshotting, so the snapshot is
    // shown to start from them.
    ASSERT_EQ(::lstat((manager.deltaDir("v") + "/deleted.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == 0);
    char opaque = 0;
    EXPECT_EQ(::lgetxattr((manager.deltaDir("v") + "/replaced").c_str(), "trusted.overlay.opaque",
                          &opaque, 1),
              1);

    auto snapshot = manager.Snapshot("v", "s1");
    ASSERT_TRUE(snapshot) << snapshot.error().message();

    // Change more, in every way, then go back.
    ASSERT_TRUE(manager.Attach("v"));
    // Each change here undoes or alters one kind of earlier change: a new file over the whiteout,
    // the opaque directory gone, the owner reset, the link removed, and a new file added.
    write_text(merged + "/deleted.txt", "back again");
    std::filesystem::remove_all(merged + "/replaced");
    write_text(merged + "/later.txt", "changed");
    ASSERT_EQ(::chown((merged + "/owned.txt").c_str(), 0, 0), 0);
    std::filesystem::remove(merged + "/link");
    write_text(merged + "/extra", "extra");
    ASSERT_NE(describe_tree(merged), at_snapshot);
    ASSERT_TRUE(manager.Detach("v"));

    // The restore runs while detached. After attaching again, the view must match at_snapshot,
    // with deleted.txt still hidden and only "new" in replaced, not the seed's old-a and old-b.
    auto restored = manager.Restore("v", "s1");
    ASSERT_TRUE(restored) << restored.error().message();
    ASSERT_TRUE(manager.Attach("v"));
    EXPECT_EQ(describe_tree(merged), at_snapshot);
    EXPECT_FALSE(present(merged + "/deleted.txt"));
    EXPECT_EQ(entries_of(merged + "/replaced"), std::vector<std::string>{"new"});
    ASSERT_TRUE(manager.Detach("v"));
  });
}

}  // namespace
}  // namespace tessaline::vorivev
