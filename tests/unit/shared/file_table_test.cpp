#include "shared/file_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessaline::shared {
namespace {

FileEntry make(std::string type, std::string hash = "", int64_t size = 0) {
  FileEntry e;
  e.Type = std::move(type);
  e.Hash = std::move(hash);
  e.Size = size;
  return e;
}

std::vector<std::string> paths_of(const FileTable& table) {
  std::vector<std::string> out;
  for (const auto& [path, entry] : table) out.emplace_back(path);
  return out;
}

// Entries added in any order come out in byte order of their paths, the last entry of a path
// replacing the earlier ones whole.
TEST(FileTable, AppendedEntriesAreOrderedAndTheLastOfAPathWins) {
  FileTable table;
  table.append("/b", make("file", "sha256:11", 1));
  table.append("/a", make("directory"));
  table.append("file", make("file", "sha256:22", 2));  // a path spelt like an entry type
  table.append("/b", make("symlink"));
  table.append("", make("device"));
  table.append("file", make("directory"));
  table.append("/\xC3\xA9", make("file"));
  table.append("/b", make("file", "", 0));
  table.finish_appending();

  EXPECT_EQ(paths_of(table), (std::vector<std::string>{"", "/a", "/b", "/\xC3\xA9", "file"}));
  EXPECT_EQ(table.at("/b"), make("file"));
  EXPECT_EQ(table.at("file"), make("directory"));
  EXPECT_EQ(table.at(""), make("device"));
}

// An order given from elsewhere is used only when it is a permutation that puts the rows in
// order; any other gives the same table as none.
TEST(FileTable, AnOrderFromElsewhereIsCheckedBeforeItIsKept) {
  const std::vector<std::string> paths = {"/c", "/a", "/b", "/a", "/d", "/b"};
  const auto filled = [&] {
    FileTable table;
    for (size_t i = 0; i < paths.size(); ++i) {
      table.append(paths[i], make("file", "sha256:" + std::to_string(i), static_cast<int64_t>(i)));
    }
    return table;
  };
  FileTable expected = filled();
  expected.finish_appending();
  ASSERT_EQ(paths_of(expected), (std::vector<std::string>{"/a", "/b", "/c", "/d"}));
  EXPECT_EQ(expected.at("/a").Size, 3);
  EXPECT_EQ(expected.at("/b").Size, 5);
  const std::vector<std::vector<uint32_t>> hints = {
      {1, 3, 2, 5, 0, 4},  // right
      {3, 1, 5, 2, 0, 4},  // equal paths the wrong way round: the earlier one would win
      {0, 1, 2, 3, 4, 5},  // as they came
      {1, 1, 2, 5, 0, 4},  // not a permutation
      {1, 3, 2, 5, 0, 6},  // past the end
      {1, 3, 2, 5, 0},     // too short
  };
  for (const auto& hint : hints) {
    FileTable table = filled();
    const json::Indices order(hint.begin(), hint.end());
    table.finish_appending(&order);
    EXPECT_EQ(table, expected) << ::testing::PrintToString(hint);
  }
}

// Every member of an entry survives the table, whatever the length of its texts (lengths take
// more than one byte from 128 on), and views compare with the entries they show.
TEST(FileTable, EntriesKeepEveryMember) {
  FileEntry device;
  device.Type = "device";
  device.Mode = 0620;
  device.DeviceType = "char";
  device.DeviceMajor = 4;
  device.DeviceMinor = -1;
  device.Visibility = "org";
  device.OrgID = "o1";
  device.Region = "eu";
  device.Encrypted = true;
  device.EncryptionScheme = "aes-gcm";
  device.KeyVersion = 7;
  FileEntry large = make("file", "sha256:" + std::string(64, 'a'), int64_t{1} << 40);
  large.Target = std::string(300, 't');
  large.CDNURL = std::string(20000, 'u');
  large.Mode = 0755;
  const std::map<std::string, FileEntry> entries = {
      {"/dev/tty", device}, {"/big", large}, {std::string(200, 'p'), make("Other")}};

  const FileTable table(entries);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.to_map(), entries);
  const auto found = table.find("/dev/tty");
  ASSERT_NE(found, table.end());
  EXPECT_EQ(found->first, "/dev/tty");
  EXPECT_TRUE(found->second == device);
  EXPECT_EQ(FileEntry(found->second), device);
  EXPECT_EQ(table.at("/big"), large);
  EXPECT_EQ(table.count("/nowhere"), 0u);
  EXPECT_EQ(table.at("/nowhere"), FileEntry{});
}

TEST(FileTable, SetEntriesReplaceOrJoinInOrder) {
  FileTable table;
  table.insert_or_assign("/m", make("file", "h1"));
  table.insert_or_assign("/z", make("file", "h2"));
  table.insert_or_assign("/a", make("directory"));
  table.insert_or_assign("/m", make("symlink"));
  EXPECT_EQ(paths_of(table), (std::vector<std::string>{"/a", "/m", "/z"}));
  EXPECT_EQ(table.at("/m"), make("symlink"));

  // Equal content compares equal however each table was filled.
  FileTable other;
  other.append("/z", make("file", "h2"));
  other.append("/m", make("file", "old"));
  other.append("/a", make("directory"));
  other.append("/m", make("symlink"));
  other.finish_appending();
  EXPECT_TRUE(table == other);
  other.insert_or_assign("/z", make("file", "h3"));
  EXPECT_FALSE(table == other);

  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.begin(), table.end());
  table.insert_or_assign("/file", make("file"));
  EXPECT_EQ(table.at("/file"), make("file"));
}

}  // namespace
}  // namespace tessaline::shared
