// Overlay mounting and the mount table: real overlays in a private mount namespace, the external
// program as the fallback, lazy unmounting of a busy view, and mount points as the kernel
// escapes them.
#include "vorivev/overlay_mount.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"
#include "zarududo_fixture.hpp"

namespace tessaline::vorivev {
namespace {

using tessaline::testing::TempDir;
using testing::in_private_mounts;
using testing::mount_count;
using testing::present;
using testing::read_text;
using testing::write_text;

// The four directories of one overlay: lower holds the content, upper receives writes, work is the
// overlay's scratch space and merged is where the view is mounted.
struct Layers {
  std::string lower, upper, work, merged;
};

// Layer directories below `root`, the lower holding one file.
Layers make_layers(const std::string& root) {
  // Only paths are computed here; the lower is made by writing its one file, the other three by
  // mkdir.
  Layers layers{root + "/lower", root + "/upper", root + "/work", root + "/merged"};
  write_text(layers.lower + "/base.txt", "base");
  for (const std::string& dir : {layers.upper, layers.work, layers.merged}) {
    // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
  }
  return layers;
}

TEST(OverlayMount, MountsAndUnmountsARealOverlay) {
  TempDir dir;
  // A space, a comma and a colon in every layer's path: the options escape them and the mount
  // table's escapes are read back.
  const Layers layers = make_layers(dir / "a b,c:d");
  in_private_mounts([&] {
    // Checked first, so that a true result afterwards is due to the mount itself.
    ASSERT_FALSE(isPathMounted(layers.merged));
    auto mounted = mountOverlayAt(layers.merged, {layers.lower}, layers.upper, layers.work);
    ASSERT_TRUE(mounted) << mounted.error().message();
    EXPECT_TRUE(isPathMounted(layers.merged));
    // Exactly one entry: a second mount of the same point would show here.
    EXPECT_EQ(mount_count(layers.merged), 1);
    EXPECT_EQ(read_text(layers.merged + "/base.txt"), "base");
    write_text(layers.merged + "/new.txt", "new");
    // A write through the view lands in upper and leaves lower unchanged.
    EXPECT_EQ(read_text(layers.upper + "/new.txt"), "new");
    EXPECT_FALSE(present(layers.lower + "/new.txt"));

    auto unmounted = unmountOverlayAt(layers.merged);
    ASSERT_TRUE(unmounted) << unmounted.error().message();
    EXPECT_FALSE(isPathMounted(layers.merged));
    // With the overlay gone, merged is the empty directory beneath again.
    EXPECT_FALSE(present(layers.merged + "/base.txt"));
  });
}

TEST(OverlayMount, BusyViewIsDetachedLazily) {
  TempDir dir;
  const Layers layers = make_layers(dir.path().string());
  in_private_mounts([&] {
    ASSERT_TRUE(mountOverlayAt(layers.merged, {layers.lower}, layers.upper, layers.work));
    // An open directory keeps the mount busy: the plain unmount fails, the lazy one does not.
    util::UniqueFd busy(::open(layers.merged.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(busy.valid());
    // Succeeds even while busy: the view is detached lazily rather than refused.
    auto unmounted = unmountOverlayAt(layers.merged);
    ASSERT_TRUE(unmounted) << unmounted.error().message();
    EXPECT_FALSE(isPathMounted(layers.merged));
    // What is still open keeps working on the detached overlay.
    EXPECT_EQ(::faccessat(busy.get(), "base.txt", F_OK, 0), 0);

    // With nothing left mounted at merged the unmount fails, reported with the EINVAL text.
    auto again = unmountOverlayAt(layers.merged);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "unmount failed: invalid argument");
  });
}

TEST(OverlayMount, RequiresItsLayers) {
  // Layers are checked before any system call, so these paths need not exist.
  EXPECT_EQ(mountOverlayAt("/m", {}, "/u", "/w").error().message(),
            "overlay mount requires at least one lower dir");
  EXPECT_EQ(mountOverlayAt("/m", {"/l"}, "", "/w").error().message(),
            "overlay mount requires both upper and work dirs");
  EXPECT_EQ(mountOverlayAt("/m", {"/l"}, "/u", "").error().message(),
            "overlay mount requires both upper and work dirs");
  // Lower directories are joined with ':', and ':', ',' and '\' in a path get a backslash: "/b:c"
  // gives "/b\:c", "/u,1" gives "/u\,1" and "/w\2" gives "/w\\2".
  EXPECT_EQ(OverlayMountOptions({"/a", "/b:c"}, "/u,1", "/w\\2"),
            "lowerdir=/a:/b\\:c,upperdir=/u\\,1,workdir=/w\\\\2");
}

// A system call that always fails the way an unprivileged caller's does.
int refused_mount(const char*, const char*, const char*, unsigned long, const void*) {
  // Has the mount system call's parameters so it can stand in OverlayHost's mount_syscall.
  errno = EPERM;
  return -1;
}

TEST(OverlayMount, FallsBackToTheMountProgram) {
  TempDir dir;
  const Layers layers = make_layers(dir / "layers");
  in_private_mounts([&] {
    // The real program mounts what the system call did not.
    OverlayHost host{.mount_syscall = refused_mount};
    auto mounted = mountOverlayAt(layers.merged, {layers.lower}, layers.upper, layers.work, host);
    ASSERT_TRUE(mounted) << mounted.error().message();
    // One entry: the program mounted it once after the system call refused.
    EXPECT_EQ(mount_count(layers.merged), 1);
    EXPECT_EQ(read_text(layers.merged + "/base.txt"), "base");
    ASSERT_TRUE(unmountOverlayAt(layers.merged));
  });

  // Both failing: the message has both reasons; the program was given the documented arguments.
  const std::string program = dir.write("mount-standin",
                                        "#!/bin/sh\n"
                                        "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                        "echo 'mount: overlay refused' >&2\n"
                                        "exit 32\n");
  // The script must be executable for the mount fallback to run it.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  OverlayHost host{.mount_program = program, .mount_syscall = refused_mount};
  auto failed = mountOverlayAt(layers.merged, {layers.lower}, layers.upper, layers.work, host);
  ASSERT_FALSE(failed);
  // Both causes in order: the system call's errno text, then the program's exit status and
  // standard error.
  EXPECT_EQ(failed.error().message(),
            "overlay mount failed: syscall=operation not permitted, cmd=exit status 32: mount: "
            "overlay refused");
  // The error still carries the system call's EPERM for callers that test the errno.
  EXPECT_TRUE(util::IsErrno(failed.error(), EPERM));
  // The script wrote one argument per line, so this is the exact argument list; these layer paths
  // hold no character that needs escaping.
  EXPECT_EQ(read_text(program + ".args"),
            "-t\noverlay\noverlay\n-o\nlowerdir=" + layers.lower + ",upperdir=" + layers.upper +
                ",workdir=" + layers.work + "\n" + layers.merged + "\n");

  host.mount_program = dir / "no-such-program";
  auto missing = mountOverlayAt(layers.merged, {layers.lower}, layers.upper, layers.work, host);
  ASSERT_FALSE(missing);
  // Only the start is fixed, since the text after the program path comes from the failed exec.
  EXPECT_TRUE(missing.error().message().starts_with(
      "overlay mount failed: syscall=operation not permitted, cmd=fork/exec " +
      (dir / "no-such-program")))
      << missing.error().message();
}

TEST(MountTable, MountPointsAreComparedDecodedAndWhole) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  // via-link names the same directory as real, which the table lists as mounted.
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "via-link").c_str()), 0);
  // A table in the mount-table format, with octal escapes in the mount points and a final line
  // with too few fields that the reader must get past.
  const std::string table = dir.write("mounts",
                                      "overlay /srv/a\\040b overlay rw,lowerdir=/x 0 0\n"
                                      "overlay /srv/tab\\011and\\012newline overlay rw 0 0\n"
                                      "overlay /srv/back\\134slash overlay rw 0 0\n"
                                      "tmpfs /srv/plain tmpfs rw 0 0\n"
                                      "tmpfs " +
                                          (dir / "real") +
                                          " tmpfs rw 0 0\n"
                                          "garbage-without-fields\n");
  // Only the table's path is replaced; the rest of the host stays at its defaults.
  const OverlayHost host{.proc_mounts = table};
  struct Case {
    std::string path;
    bool mounted;
  };
  // Only the second field counts, decoded and compared whole: "/srv/a\040b" as raw text,
  // "/srv/pla" as a prefix and "tmpfs" or "rw" from other fields all miss, while via-link is
  // resolved to real before comparing.
  const std::vector<Case> cases = {
      {"/srv/a b", true},
      {"/srv/a\\040b", false},
      {"/srv/tab\tand\nnewline", true},
      {"/srv/back\\slash", true},
      {"/srv/plain", true},
      {"/srv/pla", false},
      {"/srv", false},
      {"tmpfs", false},
      {"rw", false},
      {dir / "via-link", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPathMounted(c.path, host), c.mounted) << c.path;
  }
  // A table that cannot be read reports the path as not mounted rather than failing.
  EXPECT_FALSE(isPathMounted("/srv/plain", OverlayHost{.proc_mounts = dir / "absent"}));
}

}  // namespace
}  // namespace tessaline::vorivev
