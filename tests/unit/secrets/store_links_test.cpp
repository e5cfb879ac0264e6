// Symbolic links planted inside the store's directories: the store never writes, removes or reads
// through one, so a link in place of the envelope directory, a fan-out directory or a record
// leads nothing outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "util/hex.hpp"

namespace tessaline::secrets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

std::vector<std::string> entries_below(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class StoreLinksTest : public StoreTest {
 protected:
  std::string outside = dir / "outside";
  void SetUp() override { fs::create_directories(outside); }
  void link(const std::string& target, const std::string& at) {
    fs::create_directories(fs::path(at).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }
};

TEST_F(StoreLinksTest, CreateNeverWritesThroughALinkedDirectory) {
  // The envelope directory itself, and every fan-out directory (the digest is not known before).
  struct Case {
    const char* what;
    std::vector<std::string> planted;
  };
  std::vector<std::string> fan_outs;
  for (int i = 0; i < 256; ++i) {
    fan_outs.push_back(cas + "/secrets/" + util::HexEncode(std::string(1, static_cast<char>(i))));
  }
  const std::vector<Case> cases = {{"secrets", {cas + "/secrets"}}, {"fan-out", fan_outs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cas);
    fs::remove_all(metadata);
    auto store = open();
    ASSERT_TRUE(store);
    for (const std::string& at : c.planted) link(outside, at);
    auto id = store->Create("db", "hunter2");
    ASSERT_FALSE(id) << "written through the link";
    EXPECT_NE(id.error().message().find("too many levels of symbolic links"), std::string::npos)
        << id.error().message();
    EXPECT_EQ(entries_below(outside), std::vector<std::string>{});
    EXPECT_EQ(files_below(metadata), std::vector<std::string>{});
  }
}

TEST_F(StoreLinksTest, DeleteAndReadsNeverGoThroughALinkedFanOut) {
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("db", "hunter2");
  ASSERT_TRUE(id) << id.error().message();
  const std::string envelope = envelope_path(*id);
  const std::string fan_out = fs::path(envelope).parent_path().string();
  const std::string digits = id->substr(7);

  // The envelope moved outside and its fan-out directory made a link to it.
  fs::rename(fan_out, outside + "/fan");
  link(outside + "/fan", fan_out);
  auto got = store->Get(*id);
  ASSERT_FALSE(got) << "read through the link";
  EXPECT_NE(got.error().message().find("too many levels of symbolic links"), std::string::npos)
      << got.error().message();
  EXPECT_FALSE(store->Delete(*id));
  EXPECT_TRUE(fs::exists(outside + "/fan/" + digits));

  // An envelope and a metadata record that are themselves links.
  fs::remove(fan_out);
  fs::create_directory(fan_out);
  link(outside + "/fan/" + digits, envelope);
  EXPECT_FALSE(store->Get(*id));
  const std::string record = read_file(metadata_path(*id));
  fs::rename(metadata_path(*id), outside + "/record.json");
  link(outside + "/record.json", metadata_path(*id));
  auto listed = store->List();
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
  // Delete removes the links, never what they lead to.
  ASSERT_TRUE(store->Delete(*id));
  EXPECT_FALSE(fs::is_symlink(envelope));
  EXPECT_FALSE(fs::is_symlink(metadata_path(*id)));
  EXPECT_TRUE(fs::exists(outside + "/fan/" + digits));
  EXPECT_EQ(read_file(outside + "/record.json"), record);
}

}  // namespace
}  // namespace tessaline::secrets
