#include "pack/packer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "manifest/validate.hpp"
#include "pack_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace tessaline::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string hash_of(const std::string& content) { return "sha256:" + util::Sha256Hex(content); }

void put(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  auto written = util::WriteFileExact(path, content, 0644);
  ASSERT_TRUE(written) << written.error().message();
}

class PackTest : public ::testing::Test {
 protected:
  PackTest() {
    make_sample_tree(m_dir / "src", m_dir / "elsewhere");
    m_options = sample_options(m_dir / "src", m_dir / "out");
  }

  PackSummary pack() {
    auto summary = Pack(m_options);
    EXPECT_TRUE(summary) << summary.error().message();
    return summary ? *summary : PackSummary{};
  }

  TempDir m_dir;
  PackOptions m_options;
};

TEST_F(PackTest, ListsEveryEntryOfTheTree) {
  const PackSummary summary = pack();
  EXPECT_EQ(summary.manifest_path, m_dir / "out/v2/public/sample-v1/latest.json");
  const shared::TessalineManifest m = read_manifest(summary.manifest_path);
  ASSERT_TRUE(manifest::ValidateManifest(m)) << manifest::ValidateManifest(m).error().message();

  struct Want {
    std::string type;
    std::string hash;
    int64_t size;
    uint32_t mode;
    std::string target;
  };
  const std::map<std::string, Want> want = {
      {"/bin", {"directory", "", 0, 0755, ""}},
      {"/bin/busybox", {"file", hash_of("busybox binary"), 14, 0755, ""}},
      {"/bin/sh", {"file", "", 0, 0755, "/bin/busybox"}},
      {"/etc", {"directory", "", 0, 0700, ""}},
      {"/etc/copy", {"file", hash_of("node\n"), 5, 0600, ""}},
      {"/etc/empty", {"file", hash_of(""), 0, 0644, ""}},
      {"/etc/hostname", {"file", hash_of("node\n"), 5, 0644, ""}},
      {"/etc/suid", {"file", hash_of("s"), 1, 04750, ""}},
      {"/lib", {"directory", "", 0, 0755, ""}},
      {"/lib/outside", {"file", hash_of("shared with a file outside the tree"), 35, 0644, ""}},
      {"/usr", {"directory", "", 0, 0755, ""}},
      {"/usr/bin", {"directory", "", 0, 0755, ""}},
      {"/usr/bin/abs", {"symlink", "", 0, 0, "/etc/hostname"}},
      {"/usr/bin/ls", {"symlink", "", 0, 0, "../../bin/busybox"}},
      {"/usr/lib", {"directory", "", 0, 0755, ""}},
      {"/usr/lib/libc.so", {"file", hash_of("libc"), 4, 0444, ""}},
      {"/var", {"directory", "", 0, 0755, ""}},
      {"/var/empty", {"directory", "", 0, 0755, ""}},
  };
  std::set<std::string> listed;
  for (const auto& [path, entry] : m.Files) listed.emplace(path);
  std::set<std::string> wanted;
  for (const auto& [path, entry] : want) wanted.insert(path);
  EXPECT_EQ(listed, wanted);
  for (const auto& [path, w] : want) {
    auto it = m.Files.find(path);
    if (it == m.Files.end()) continue;
    const shared::FileEntry& got = it->second;
    EXPECT_EQ(got.Type, w.type) << path;
    EXPECT_EQ(got.Hash, w.hash) << path;
    EXPECT_EQ(got.Size, w.size) << path;
    EXPECT_EQ(got.Mode, w.mode) << path;
    EXPECT_EQ(got.Target, w.target) << path;
  }

  EXPECT_EQ(m.ID, "sample-v1");
  EXPECT_EQ(m.Version, "v1");
  EXPECT_EQ(m.FormatVersion, "3.0");
  EXPECT_EQ(util::FormatRFC3339Nano(m.Created), "2024-05-01T12:00:00Z");
  EXPECT_EQ(m.SourceImage, "docker.io/library/sample:v1");
  EXPECT_EQ(m.Runtime.Cmd, std::vector<std::string>{"/bin/sh"});
  EXPECT_TRUE(m.Signatures.empty());
  EXPECT_EQ(m.Statistics.TotalFiles, 8);
  EXPECT_EQ(m.Statistics.TotalDirectories, 8);
  EXPECT_EQ(m.Statistics.TotalSymlinks, 2);
  EXPECT_EQ(m.Statistics.UniqueBlobs, 6);

  EXPECT_EQ(summary.files, 8);
  EXPECT_EQ(summary.blobs, 6);
  EXPECT_EQ(summary.blob_bytes, 14 + 5 + 0 + 1 + 35 + 4);
  EXPECT_EQ(FormatSummary(summary),
            "packed 8 files, 6 blobs (0.00 MB) -> " + summary.manifest_path);
}

TEST_F(PackTest, WritesOneReadableBlobPerDistinctContent) {
  const PackSummary summary = pack();
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(m_dir / "out/sha256")) {
    const std::string name = item.path().filename().string();
    names.insert(name);
    auto content = util::ReadFile(item.path().string());
    ASSERT_TRUE(content);
    EXPECT_EQ(util::Sha256Hex(*content), name) << "a blob is named by its content's digest";
    struct stat status {};
    ASSERT_EQ(::lstat(item.path().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
  }
  std::set<std::string> want;
  for (const char* content :
       {"busybox binary", "node\n", "", "s", "shared with a file outside the tree", "libc"}) {
    want.insert(util::Sha256Hex(content));
  }
  EXPECT_EQ(names, want) << "no temporary or duplicate files are left beside the blobs";
  EXPECT_EQ(summary.blobs_written, 6);
}

TEST_F(PackTest, PackingAgainGivesTheSameManifestAndWritesNoBlob) {
  const PackSummary first = pack();
  const std::string before = util::ReadFile(first.manifest_path).value_or("");
  const PackSummary second = pack();
  EXPECT_EQ(second.blobs, 6);
  EXPECT_EQ(second.blobs_written, 0);
  EXPECT_EQ(util::ReadFile(second.manifest_path).value_or("?"), before);
}

TEST_F(PackTest, ABlobOfTheRightNameButWrongSizeIsReplaced) {
  fs::create_directories(m_dir / "out/sha256");
  const std::string stale = m_dir / ("out/sha256/" + util::Sha256Hex("libc"));
  ASSERT_TRUE(util::WriteFileExact(stale, "li", 0644));
  pack();
  EXPECT_EQ(util::ReadFile(stale).value_or(""), "libc");
}

TEST_F(PackTest, NamespacedPrivateImage) {
  m_options.ns = "myorg";
  m_options.name = "my_app";
  m_options.tag = "v1.2.3";
  m_options.is_private = true;
  const PackSummary summary = pack();
  EXPECT_EQ(summary.manifest_id, "myorg/my_app-v1.2.3");
  EXPECT_EQ(summary.manifest_path, m_dir / "out/v2/private/myorg/my_app-v1.2.3/latest.json");
  const shared::TessalineManifest m = read_manifest(summary.manifest_path);
  EXPECT_EQ(m.ID, "myorg/my_app-v1.2.3");
  EXPECT_EQ(m.Version, "v1.2.3");
  EXPECT_FALSE(fs::exists(m_dir / "out/v2/public"));
}

TEST_F(PackTest, RuntimeAndFIPSSettings) {
  m_options.entrypoint = {"/bin/busybox", "httpd"};
  m_options.cmd = {"-f", "-p", "8080"};
  m_options.fips_provider = "usr/lib/ossl-modules/fips.so";
  const shared::TessalineManifest m = read_manifest(pack().manifest_path);
  EXPECT_EQ(m.Runtime.Entrypoint, (std::vector<std::string>{"/bin/busybox", "httpd"}));
  EXPECT_EQ(m.Runtime.Cmd, (std::vector<std::string>{"-f", "-p", "8080"}));
  EXPECT_TRUE(m.Security.FIPSMode);
  EXPECT_EQ(m.Security.FIPSProviderPath, "/usr/lib/ossl-modules/fips.so")
      << "written the way file paths are, so the node finds the provider among the files";
}

TEST_F(PackTest, DevicesAreListedWithTheirNumbers) {
  const std::string null_path = m_dir / "src/dev/null";
  fs::create_directories(m_dir / "src/dev");
  if (::mknod(null_path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here";
  }
  ASSERT_EQ(::chmod(null_path.c_str(), 0666), 0);
  const std::string loop_path = m_dir / "src/dev/loop9";
  ASSERT_EQ(::mknod(loop_path.c_str(), S_IFBLK | 0660, makedev(7, 9)), 0);
  const shared::TessalineManifest m = read_manifest(pack().manifest_path);
  ASSERT_TRUE(manifest::ValidateManifest(m));
  const shared::FileEntry& null_entry = m.Files.at("/dev/null");
  EXPECT_EQ(null_entry.Type, "device");
  EXPECT_EQ(null_entry.DeviceType, "char");
  EXPECT_EQ(null_entry.DeviceMajor, 1);
  EXPECT_EQ(null_entry.DeviceMinor, 3);
  EXPECT_EQ(null_entry.Mode, 0666u);
  EXPECT_TRUE(null_entry.Hash.empty());
  const shared::FileEntry& loop_entry = m.Files.at("/dev/loop9");
  EXPECT_EQ(loop_entry.DeviceType, "block");
  EXPECT_EQ(loop_entry.DeviceMajor, 7);
  EXPECT_EQ(loop_entry.DeviceMinor, 9);
}

TEST(PackOptionsTest, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  struct Case {
    const char* label;
    void (*change)(PackOptions&);
    std::string error;
  };
  const Case cases[] = {
      {"no source", [](PackOptions& o) { o.source.clear(); }, "--source is required"},
      {"no name", [](PackOptions& o) { o.name.clear(); }, "--name is required"},
      {"no tag", [](PackOptions& o) { o.tag.clear(); }, "--tag is required"},
      {"no out", [](PackOptions& o) { o.out.clear(); }, "--out is required"},
      {"name with a slash", [](PackOptions& o) { o.name = "a/b"; }, "invalid image name: a/b"},
      {"name starting with -", [](PackOptions& o) { o.name = "-x"; }, "invalid image name: -x"},
      {"name ending with .", [](PackOptions& o) { o.name = "x."; }, "invalid image name: x."},
      {"tag with a colon", [](PackOptions& o) { o.tag = "v:1"; }, "invalid tag: v:1"},
      {"namespace ..", [](PackOptions& o) { o.ns = ".."; }, "invalid namespace: .."},
      {"key id without key", [](PackOptions& o) { o.key_id = "k"; }, "--key-id needs --key"},
      {"unreadable time", [](PackOptions& o) { o.created = "yesterday"; },
       "invalid --created: parsing time"},
      {"missing key", [](PackOptions& o) { o.key_path = "/nonexistent/key.pem"; },
       "failed to read key /nonexistent/key.pem: open /nonexistent/key.pem: no such file"},
  };
  for (const Case& c : cases) {
    PackOptions options = sample_options(dir / "src", dir / "out");
    c.change(options);
    auto summary = Pack(options);
    ASSERT_FALSE(summary) << c.label;
    EXPECT_EQ(summary.error().message().substr(0, c.error.size()), c.error)
        << c.label << ": " << summary.error().message();
    EXPECT_FALSE(fs::exists(dir / "out")) << c.label;
  }
}

TEST(PackTreeTest, TreesTheNodeCouldNotTakeAreRefused) {
  struct Case {
    const char* label;
    void (*make)(const std::string& src);
    std::string error;
  };
  const Case cases[] = {
      {"named pipe",
       [](const std::string& src) { ASSERT_EQ(::mkfifo((src + "/fifo").c_str(), 0644), 0); },
       R"(unsupported file type at "fifo": named pipe)"},
      {"socket",
       [](const std::string& src) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = src + "/sock";
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       R"(unsupported file type at "sock": socket)"},
      {"line feed in a name", [](const std::string& src) { put(src + "/a\nb", "x"); },
       R"(unsupported file name "a\nb": contains control characters)"},
      {"DEL in a directory name",
       [](const std::string& src) { fs::create_directories(src + "/d\x7f/x"); },
       R"(unsupported file name "d\x7f": contains control characters)"},
      {"name that is not UTF-8", [](const std::string& src) { put(src + "/bad\xff", "x"); },
       R"(unsupported file name "bad\xff": not valid UTF-8)"},
      {"link text that is not UTF-8",
       [](const std::string& src) { fs::create_symlink("t\xfe", src + "/l"); },
       R"(unsupported symbolic link "l": its target is not valid UTF-8)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "src");
    put(dir / "src/ok", "ok");
    c.make(dir / "src");
    auto summary = Pack(sample_options(dir / "src", dir / "out"));
    ASSERT_FALSE(summary) << c.label;
    EXPECT_EQ(summary.error().message(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(dir / "out/v2")) << c.label << ": no manifest on failure";
  }
}

TEST(PackTreeTest, OutputInsideTheSourceIsRefused) {
  TempDir dir;
  put(dir / "src/a", "a");
  auto inside = Pack(sample_options(dir / "src", dir / "src/www/out"));
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(),
            R"(the output directory lies inside the source tree at "www/out")");
  auto same = Pack(sample_options(dir / "src", dir / "src"));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(), "the output directory is the source directory");
}

TEST(PackTreeTest, MissingSourceDirectory) {
  TempDir dir;
  auto summary = Pack(sample_options(dir / "nope", dir / "out"));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "failed to open source directory: open " + (dir / "nope") +
                                           ": no such file or directory");
}

}  // namespace
}  // namespace tessaline::pack
