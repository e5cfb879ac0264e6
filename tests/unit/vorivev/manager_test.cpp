/*
 * Tests Manager, which builds a tree named by an ID under its VoriVev directory from a map of
 * manifest entries, takes file contents from the TestCas store, and removes the tree with Destroy.
 * Each test adds blobs to the store, builds a Files map with the fixture helpers and calls Create.
 * It then checks the result through modes, link text, inode numbers and blob link counts. Link
 * counts show which entries share a blob's inode and that a failed or destroyed tree leaves no
 * link behind. Failure cases check the exact error text, that the partial tree is gone, and,
 * through tree_fingerprint, that nothing around it changed.
 */
#include "vorivev/manager.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/openat2.hpp"
#include "util/sha256.hpp"

namespace tessaline::vorivev {
namespace {

using namespace tessaline::vorivev::testing;
using tessaline::testing::read_file;
using tessaline::testing::TempDir;

// A 4096-byte buffer as in the fixture; when the path is no symbolic link the text is empty, which
// the expectations then reject.
std::string link_text(const std::string& path) {
  std::string text(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

class ManagerTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // tmp is declared first so the store's root and vv lie in a directory that exists; manager comes
  // after cas because it is given the store's fetcher.
  TestCas cas{tmp / "cas"};
  std::string vv = tmp / "vorivev";
  // vv is not created here: Create makes it as needed, and tests that need it earlier make it
  // themselves.
  Manager manager{vv, cas.fetcher()};

  // Plain concatenation, the same text vorivev_path returns for a simple ID.
  std::string root(const std::string& id = "app") const { return vv + "/" + id; }
};

TEST_F(ManagerTest, BuildsLinksCopiesDirectoriesAndSymlinks) {
  const std::string tool = cas.add("#!/bin/sh\necho tool\n");
  const std::string motd = cas.add("welcome\n");
  const std::string hosts = cas.add("127.0.0.1 localhost\n");
  // An entry of a type Manager does not know, pointing at the motd blob with mode 0.
  shared::FileEntry weird = file_entry(motd);
  weird.Type = "whatever";
  // Files is a std::map, so Create receives the entries in byte order of their keys, "/etc" first;
  // the link cases check that the results do not depend on that order.
  Files files{
      {"usr", dir_entry(0755)},
      {"usr/bin", dir_entry(0750)},
      {"/etc", dir_entry(0)},
      {"usr/bin/tool", file_entry(tool, 0755)},
      {"usr/bin/suid", file_entry(tool, 04755)},
      {"etc/motd", file_entry(motd, 0)},
      {"etc/hosts", file_entry(hosts, 0444)},
      {"etc/conf", file_entry(motd, 0644)},
      {"lib/deep/x", file_entry(hosts)},
      {"etc/zz-alias", hardlink_entry("/etc/motd")},  // after its target: a hard link
      {"etc/alias", hardlink_entry("/etc/motd")},     // before it: a hard link too
      {"etc/dirlink", hardlink_entry("usr")},         // directories cannot be hard-linked
      {"usr/lib64", symlink_entry("/usr/lib")},
      {"usr/bin/libc", symlink_entry("../lib/libc.so")},
      {"dev/null", device_entry()},
      {"weird", weird},
  };
  // Directories with mode 0 end up 0755 below even with umask 077 in force, so Create sets modes
  // itself.
  with_umask(077, [&] { ASSERT_TRUE(manager.Create("app", files)) << "create"; });

  const std::string r = root();
  EXPECT_EQ(lstat_of(r).st_mode, S_IFDIR | 0755);
  EXPECT_EQ(lstat_of(r + "/usr").st_mode, S_IFDIR | 0755);
  EXPECT_EQ(lstat_of(r + "/usr/bin").st_mode, S_IFDIR | 0750);
  // "/etc" and "etc" name the same directory: a leading slash is read from the image root.
  EXPECT_EQ(lstat_of(r + "/etc").st_mode, S_IFDIR | 0755);
  // lib/deep has no entry of its own; it is made as the parent of lib/deep/x, with 0755.
  EXPECT_EQ(lstat_of(r + "/lib/deep").st_mode, S_IFDIR | 0755);

  // Different permission bits: a private copy with the blob's content and exactly those bits.
  for (const char* copy : {"/usr/bin/tool", "/usr/bin/suid"}) {
    // suid asks for 04755 but ends as 0755: the set-user-ID bit is not kept on a copy.
    auto st = lstat_of(r + copy);
    EXPECT_EQ(st.st_mode, S_IFREG | 0755) << copy;
    EXPECT_NE(st.st_ino, lstat_of(cas.path(tool)).st_ino) << copy;
    EXPECT_EQ(read_file(r + copy), "#!/bin/sh\necho tool\n");
  }
  EXPECT_EQ(lstat_of(r + "/etc/conf").st_mode, S_IFREG | 0644);
  // One link, the CAS name itself: neither copy is a hard link to the blob.
  EXPECT_EQ(lstat_of(cas.path(tool)).st_nlink, 1u);

  // Mode 0 or the blob's own 0444: the blob itself.
  const auto motd_blob = lstat_of(cas.path(motd));
  EXPECT_EQ(lstat_of(r + "/etc/motd").st_ino, motd_blob.st_ino);
  EXPECT_EQ(lstat_of(r + "/weird").st_ino, motd_blob.st_ino);  // unknown types are files
  EXPECT_EQ(lstat_of(r + "/etc/zz-alias").st_ino, motd_blob.st_ino);
  EXPECT_EQ(lstat_of(r + "/etc/alias").st_ino, motd_blob.st_ino);
  EXPECT_EQ(motd_blob.st_nlink, 5u);  // CAS name, motd, weird, zz-alias, alias
  // hosts asks for 0444, the blob's own mode, so it is the blob.
  EXPECT_EQ(lstat_of(r + "/etc/hosts").st_ino, lstat_of(cas.path(hosts)).st_ino);
  EXPECT_EQ(lstat_of(r + "/lib/deep/x").st_ino, lstat_of(cas.path(hosts)).st_ino);

  // A directory cannot be hard-linked, so dirlink becomes a symbolic link whose text names the
  // target from the image root.
  EXPECT_EQ(link_text(r + "/etc/dirlink"), "/usr");
  EXPECT_EQ(link_text(r + "/usr/lib64"), "/usr/lib");
  EXPECT_EQ(link_text(r + "/usr/bin/libc"), "../lib/libc.so");

  // A device entry only makes its directory.
  EXPECT_EQ(lstat_of(r + "/dev").st_mode, S_IFDIR | 0755);
  EXPECT_FALSE(exists(r + "/dev/null"));
}

// Hard links within the image are made after every file with content, each after any hard link
// it names: whatever the names sort like, they become real hard links. Only what cannot be
// hard-linked (a directory, a missing target) falls back to a symbolic link, whose text names the
// target from the root of the image, so that it resolves to the target inside the root.
TEST_F(ManagerTest, HardLinksAreRealWhateverTheOrderOfNames) {
  const std::string gzip = cas.add("gzip program\n");
  Files files{
      {"usr/bin/gzip", file_entry(gzip)},
      {"usr/bin/gunzip", hardlink_entry("usr/bin/gzip")},     // root-relative text, sorts first
      {"usr/bin/a-zcat", hardlink_entry("/usr/bin/gunzip")},  // names a hard link after it
      {"usr/bin/zz-last", hardlink_entry("usr/bin/a-zcat")},
      {"usr/lib", dir_entry(0755)},
      {"usr/bin/libdir", hardlink_entry("usr/lib")},
      {"usr/bin/later", hardlink_entry("opt/tool")},
      {"loop-a", hardlink_entry("loop-b")},
      {"loop-b", hardlink_entry("loop-a")},
  };
  ASSERT_TRUE(manager.Create("app", files));
  const std::string r = root();
  // Taken after Create, so st_nlink counts the links it made.
  const auto blob = lstat_of(cas.path(gzip));
  for (const char* name : {"gzip", "gunzip", "a-zcat", "zz-last"}) {
    EXPECT_EQ(lstat_of(r + "/usr/bin/" + name).st_ino, blob.st_ino) << name;
  }
  // 5 is the CAS name plus gzip, gunzip, a-zcat and zz-last; the chain is linked even though
  // a-zcat sorts before the gunzip it names.
  EXPECT_EQ(blob.st_nlink, 5u);

  EXPECT_EQ(link_text(r + "/usr/bin/libdir"), "/usr/lib");
  // opt/tool is in no entry, so this hard link falls back to a symbolic link with "/" put in
  // front.
  EXPECT_EQ(link_text(r + "/usr/bin/later"), "/opt/tool");
  // Resolved the way the container sees its root, the fallback reaches the directory itself.
  util::UniqueFd root_fd(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Absolute link text is resolved against root_fd here, so "/usr/lib" must lead to the image's
  // usr/lib rather than the host's.
  auto resolved =
      util::Openat2(root_fd.get(), "usr/bin/libdir", O_PATH | O_DIRECTORY, util::k_resolve_chroot);
  ASSERT_TRUE(resolved) << resolved.error().message();
  struct stat through {};
  ASSERT_EQ(::fstat(resolved->get(), &through), 0);
  // Comparing inodes, not paths, shows the descriptor reached the image's own usr/lib.
  EXPECT_EQ(through.st_ino, lstat_of(r + "/usr/lib").st_ino);
  // A cycle of hard links ends; neither names anything but the other.
  EXPECT_TRUE(S_ISLNK(lstat_of(r + "/loop-a").st_mode) || S_ISLNK(lstat_of(r + "/loop-b").st_mode));
}

TEST_F(ManagerTest, DirectoryModes) {
  Files files{
      {"a/b/c", dir_entry(0700)},  // a and a/b are made on the way, with the same mode
      {"x", dir_entry(0711)},     {"x/y", dir_entry(0700)},  // x exists by then and keeps its mode
      {"t", dir_entry(01777)},                               // only the nine permission bits
      {"s", dir_entry(06750)},
  };
  // Umask 022 is in force; the 0777 expected for t could not come through it, so modes are set
  // after creation.
  with_umask(022, [&] { ASSERT_TRUE(manager.Create("app", files)); });
  EXPECT_EQ(lstat_of(root() + "/a").st_mode, S_IFDIR | 0700);
  EXPECT_EQ(lstat_of(root() + "/a/b").st_mode, S_IFDIR | 0700);
  EXPECT_EQ(lstat_of(root() + "/a/b/c").st_mode, S_IFDIR | 0700);
  EXPECT_EQ(lstat_of(root() + "/x").st_mode, S_IFDIR | 0711);
  EXPECT_EQ(lstat_of(root() + "/x/y").st_mode, S_IFDIR | 0700);
  // 01777 loses the sticky bit and keeps the nine permission bits.
  EXPECT_EQ(lstat_of(root() + "/t").st_mode, S_IFDIR | 0777);
  // 06750 loses both set-ID bits.
  EXPECT_EQ(lstat_of(root() + "/s").st_mode, S_IFDIR | 0750);
}

TEST_F(ManagerTest, ExistingVoriVevIsLeftAlone) {
  // An existing tree for "app", with a file that Create would otherwise write.
  ASSERT_TRUE(util::MakeDirs(root() + "/keep", 0700));
  tmp.write("vorivev/app/keep/file", "mine");
  // "dangling" is a symbolic link to nothing, yet it counts as an existing VoriVev, so the name is
  // checked without following it.
  ASSERT_EQ(::symlink("/nonexistent", (vv + "/dangling").c_str()), 0);
  const std::string before = tree_fingerprint(vv);

  Files files{{"keep/file", file_entry(cas.add("theirs"), 0644)}};
  for (const char* id : {"app", "dangling"}) {
    auto made = manager.Create(id, files);
    ASSERT_FALSE(made) << id;
    EXPECT_EQ(made.error().message(), std::string("vorivev already exists: ") + id);
  }
  // Neither failed call changed, removed or replaced anything, the existing app tree included.
  EXPECT_EQ(tree_fingerprint(vv), before);
}

// The caller hears of the root once it exists and before anything is made in it (work on the
// root's file system starts alongside); a root that cannot be made is never announced.
TEST_F(ManagerTest, RootIsAnnouncedOnceBeforeItIsFilled) {
  Files files{{"etc", dir_entry()}, {"etc/conf", file_entry(cas.add("c"), 0444)}};
  std::vector<std::string> announced;
  std::vector<bool> was_empty_dir;
  // The third argument is called with the root's path.
  auto made = manager.Create("ns/app", files, [&](const std::string& path) {
    announced.push_back(path);
    // Records the state at the moment of the call: an empty directory means the announcement came
    // after the root was made and before anything was put in it.
    was_empty_dir.push_back(std::filesystem::is_directory(path) && std::filesystem::is_empty(path));
  });
  ASSERT_TRUE(made) << made.error().message();
  // One call, for the namespaced root only.
  EXPECT_EQ(announced, std::vector<std::string>{root("ns/app")});
  EXPECT_EQ(announced.front(), manager.vorivev_path("ns/app"));
  EXPECT_EQ(was_empty_dir, std::vector<bool>{true});
  EXPECT_EQ(read_file(root("ns/app") + "/etc/conf"), "c");

  announced.clear();
  // "ns/app" exists by now, and the other two name no place inside the VoriVev directory; each
  // fails before a root is made, so nothing may be announced.
  for (const char* id : {"ns/app", "..", "ns/app/../../.."}) {
    EXPECT_FALSE(manager.Create(id, files, [&](const std::string& path) {
      announced.push_back(path);
    })) << id;
  }
  EXPECT_TRUE(announced.empty());
}

TEST_F(ManagerTest, FailuresNameThePathAndRemoveTheWholeVoriVev) {
  const std::string good = cas.add("good content");
  // A well-formed digest whose blob was never added.
  const std::string missing = "sha256:" + util::Sha256Hex("never stored");
  // A blob whose stored content does not match its name.
  const std::string corrupt = "sha256:" + util::Sha256Hex("expected content");
  {
    // Stored under the digest of "expected content" but holding other bytes, so only a check of
    // the copied content can catch it.
    std::string blob = cas.path(corrupt);
    std::filesystem::create_directories(std::filesystem::path(blob).parent_path());
    ASSERT_TRUE(util::WriteFileExact(blob, "tampered content", 0444));
  }
  const std::string tampered = util::Sha256Hex("tampered content");
  const std::string r = root();

  // Every case also has good entries of every kind, so the clean-up has something to remove
  // whichever group fails.
  const Files base{
      {"bin", dir_entry(0755)},         {"bin/tool", file_entry(good, 0755)},
      {"etc/shared", file_entry(good)}, {"lib", symlink_entry("/usr/lib")},
      {"dev/console", device_entry()},
  };
  // One row per failing extra entry: a name for the trace, the entries added to base, and the
  // exact error message.
  const struct {
    const char* name;
    Files extra;
    // The declared digest is quoted as bare hex, so corrupt.substr(7) drops the seven characters
    // of "sha256:"; "with mode 755" in that message shows the blob went through a copy.
    std::string error;
  } cases[] = {
      {"file escapes",
       {{"../../etc/x", file_entry(good)}},
       "failed to create file ../../etc/x: reject file: path \"../../etc/x\" escapes the "
       "container root"},
      {"directory escapes",
       {{"a/../../x", dir_entry(0755)}},
       "failed to create directory a/../../x: reject directory: path \"a/../../x\" escapes the "
       "container root"},
      {"symlink path escapes",
       {{"/../x", symlink_entry("y")}},
       "failed to create symlink /../x: reject symlink: path \"/../x\" escapes the container "
       "root"},
      {"device escapes",
       {{"../dev/null", device_entry()}},
       "failed to create device ../dev/null: reject device: path \"../dev/null\" escapes the "
       "container root"},
      {"relative symlink target escapes",
       {{"usr/bin/x", symlink_entry("../../../../etc/passwd")}},
       "failed to create symlink usr/bin/x: reject symlink \"usr/bin/x\" -> "
       "\"../../../../etc/passwd\": relative target escapes container root"},
      {"empty symlink target",
       {{"s", symlink_entry("")}},
       "failed to create symlink s: reject symlink \"s\" -> \"\": empty symlink target"},
      {"blob missing",
       {{"f", file_entry(missing, 0644)}},
       "failed to create file f: blob not found in CAS: " + missing},
      {"neither hash nor target",
       {{"f", file_entry("", 0644)}},
       "failed to create file f: failed to get CAS path: invalid hash: too short"},
      {"copy does not match the manifest",
       {{"f", file_entry(corrupt, 0755)}},
       "failed to create file f: failed to materialize \"f\" with mode 755: integrity check "
       "failed: copied content is " +
           tampered + " but manifest declares " + corrupt.substr(7)},
      {"hard-link target escapes",
       {{"f", hardlink_entry("x/../../y")}},
       "failed to create file f: reject hardlink target: path \"x/../../y\" escapes the "
       "container root"},
      {"hard link and fallback both fail",
       {{"/", hardlink_entry("etc/shared")}},
       "failed to create file /: failed to materialize hardlink \"/\" -> \"etc/shared\": link " +
           r + "/etc/shared " + r + ": file exists (symlink fallback: symlink /etc/shared " + r +
           ": file exists)"},
      {"parent is a file",
       {{"etc/shared/x", file_entry(good)}},
       "failed to create file etc/shared/x: failed to create parent directory: mkdir " + r +
           "/etc/shared: not a directory"},
      {"symlink where a directory is",
       {{"bin", symlink_entry("/x")}},
       "failed to create symlink bin: failed to create symlink: symlink /x " + r +
           "/bin: file exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files files = base;
    // Extras are merged into a copy of base, and a key already there is replaced, as "bin" is in
    // the last row, where a directory entry becomes a symbolic link.
    for (const auto& [path, entry] : c.extra) files[path] = entry;
    // The same ID every time works only because each failure removes the whole tree.
    auto made = manager.Create("app", files);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.error);
    EXPECT_FALSE(exists(r));
    // Only the app root goes; the VoriVev directory made on the way stays.
    EXPECT_TRUE(exists(vv));
    // Back to one link: every hard link to the good blob went with the failed tree.
    EXPECT_EQ(lstat_of(cas.path(good)).st_nlink, 1u);
    // Clean-up unlinked the shared inode rather than writing through it.
    EXPECT_EQ(read_file(cas.path(good)), "good content");
  }
  // The base on its own builds.
  EXPECT_TRUE(manager.Create("app", base));
}

TEST_F(ManagerTest, IdsThatNameNoPlaceInsideTheVoriVevDirectory) {
  ASSERT_TRUE(util::MakeDirs(vv, 0755));
  // x sits beside the VoriVev directory, where "../x" would lead.
  tmp.write("x/precious", "data");
  Files files{{"f", file_entry(cas.add("content"))}};
  // Taken over all of tmp, so a write or removal anywhere outside is caught.
  const std::string before = tree_fingerprint(tmp.path().string());
  for (const char* id : {"", ".", "..", "../x", "a/../..", "/..", "./"}) {
    SCOPED_TRACE(id);
    auto made = manager.Create(id, files);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              fmt::format("invalid manifest ID \"{}\": it names no directory inside the vorivev "
                          "directory",
                          id));
    // Destroy reports these IDs as not found instead of resolving them to something outside.
    auto destroyed = manager.Destroy(id);
    ASSERT_FALSE(destroyed);
    EXPECT_EQ(destroyed.error().message(), std::string("vorivev not found: ") + id);
  }
  EXPECT_EQ(tree_fingerprint(tmp.path().string()), before);
}

TEST_F(ManagerTest, NamespacedIdsAndDestroy) {
  const std::string blob = cas.add("payload");
  Files files{
      {"bin/copy", file_entry(blob, 0755)},
      {"bin/link", file_entry(blob)},
      {"ro", dir_entry(0555)},
      {"ro/inner", file_entry(blob)},
      {"out", symlink_entry(tmp / "outside")},
  };
  tmp.write("outside/keep", "keep me");
  const std::string outside = tree_fingerprint(tmp / "outside");

  // A leading slash in an ID is dropped: both IDs name directories under myorg.
  EXPECT_EQ(manager.vorivev_path("myorg/app-v1.2.3"), vv + "/myorg/app-v1.2.3");
  EXPECT_EQ(manager.vorivev_path("/myorg/other"), vv + "/myorg/other");
  ASSERT_TRUE(manager.Create("myorg/app-v1.2.3", files));
  ASSERT_TRUE(manager.Create("/myorg/other", files));
  EXPECT_TRUE(exists(vv + "/myorg/app-v1.2.3/bin/copy"));
  // myorg is a namespace level made by Create, with mode 0755.
  EXPECT_EQ(lstat_of(vv + "/myorg").st_mode, S_IFDIR | 0755);
  // 5 is the CAS name plus bin/link and ro/inner in each of the two trees; bin/copy asks for 0755
  // and so is a copy.
  EXPECT_EQ(lstat_of(cas.path(blob)).st_nlink, 5u);

  ASSERT_TRUE(manager.Destroy("myorg/app-v1.2.3"));
  EXPECT_FALSE(exists(vv + "/myorg/app-v1.2.3"));
  // The sibling tree in the same namespace is untouched.
  EXPECT_TRUE(exists(vv + "/myorg/other/ro/inner"));
  // 3: the CAS name and the other tree's two links remain.
  EXPECT_EQ(lstat_of(cas.path(blob)).st_nlink, 3u);
  ASSERT_TRUE(manager.Destroy("myorg/other"));
  // Removing the last tree in a namespace keeps the namespace directory.
  EXPECT_TRUE(exists(vv + "/myorg"));
  EXPECT_EQ(lstat_of(cas.path(blob)).st_nlink, 1u);
  EXPECT_EQ(read_file(cas.path(blob)), "payload");
  // The tree held "out", a symbolic link to tmp/outside, and removal did not follow it.
  EXPECT_EQ(tree_fingerprint(tmp / "outside"), outside);

  // A second Destroy of the same ID finds nothing to remove.
  auto again = manager.Destroy("myorg/other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "vorivev not found: myorg/other");
  auto never = manager.Destroy("never-made");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message(), "vorivev not found: never-made");
}

TEST_F(ManagerTest, NamespaceLevelsAreNeverFollowedThroughLinks) {
  // A link where a namespace directory should be would carry both building and removal out of
  // the VoriVev directory.
  tmp.write("elsewhere/app/keep", "keep me");
  ASSERT_TRUE(util::MakeDirs(vv, 0755));
  // vv/evil is a symbolic link to a directory that holds app, so following it would reach real
  // files.
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (vv + "/evil").c_str()), 0);
  const std::string before = tree_fingerprint(tmp / "elsewhere");

  // The link is not taken as a namespace, so the app behind it is reported as not found and not
  // removed.
  auto destroyed = manager.Destroy("evil/app");
  ASSERT_FALSE(destroyed);
  EXPECT_EQ(destroyed.error().message(), "vorivev not found: evil/app");

  auto made = manager.Create("evil/new", {{"f", file_entry(cas.add("x"))}});
  ASSERT_FALSE(made);
  // Create stops at the first namespace level and reports the link as a loop error with the path
  // it met.
  EXPECT_EQ(made.error().message(), "failed to create vorivev directory: open " + vv +
                                        "/evil: too many levels of symbolic links");
  // Neither call touched the directory behind the link.
  EXPECT_EQ(tree_fingerprint(tmp / "elsewhere"), before);
}

}  // namespace
}  // namespace tessaline::vorivev
