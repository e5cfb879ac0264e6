// Symbolic links planted inside a volume's storage: whichever directory or file of it is replaced
// by a link to a place outside, no command writes, renames or removes anything there, and a link
// that is removed is removed itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "vorivev/zarududo_manager.hpp"
#include "zarududo_fixture.hpp"

namespace tessaline::vorivev {
namespace {

using tessaline::testing::TempDir;
using testing::describe_tree;
using testing::in_private_mounts;
using testing::present;
using testing::write_text;

enum class Outcome { Fails, Succeeds };

struct Case {
  const char* planted;  // below the root, replaced by a link to the outside directory
  const char* operation;
  std::function<util::Result<void>(ZarudUdoManager&)> run;
  Outcome outcome;
};

util::Result<void> snapshot(ZarudUdoManager& m) {
  return m.Snapshot("v", "s1").transform([](const std::string&) {});
}
util::Result<void> restore(ZarudUdoManager& m) { return m.Restore("v", "s0"); }
util::Result<void> destroy(ZarudUdoManager& m) { return m.Destroy("v", true); }
util::Result<void> create_other(ZarudUdoManager& m) {
  return m.Create("w", {}).transform([](const ZarudUdoMeta&) {});
}
util::Result<void> attach(ZarudUdoManager& m) {
  return m.Attach("v").transform([](const std::string&) {});
}

TEST(ZarudUdoPlantedLinks, NothingOutsideIsWrittenRenamedOrRemoved) {
  const std::vector<Case> cases = {
      {"volumes", "create", create_other, Outcome::Fails},
      {"volumes", "snapshot", snapshot, Outcome::Fails},
      {"volumes/v", "snapshot", snapshot, Outcome::Fails},
      {"volumes/v", "restore", restore, Outcome::Fails},
      {"volumes/v", "destroy", destroy, Outcome::Fails},
      {"volumes/v/snapshots", "snapshot", snapshot, Outcome::Fails},
      {"volumes/v/snapshots", "restore", restore, Outcome::Fails},
      {"volumes/v/snapshots/s0", "restore", restore, Outcome::Fails},
      {"volumes/v/snapshots/s0/delta", "restore", restore, Outcome::Fails},
      {"volumes/v/delta", "snapshot", snapshot, Outcome::Fails},
      {"volumes/v/meta.json", "destroy", destroy, Outcome::Fails},
      {"volumes/v/merged", "attach", attach, Outcome::Fails},
      {"volumes/v/work", "attach", attach, Outcome::Fails},
      // Entries that the command replaces or removes: the link goes, its target stays.
      {"volumes/v/delta", "restore", restore, Outcome::Succeeds},
      {"volumes/v/work", "restore", restore, Outcome::Succeeds},
      {"volumes/v/delta.restore", "restore", restore, Outcome::Succeeds},
      {"volumes/v/delta.old", "restore", restore, Outcome::Succeeds},
      {"volumes/v/base", "destroy", destroy, Outcome::Succeeds},
      {"volumes/v/snapshots/s0", "destroy", destroy, Outcome::Succeeds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.planted) + " / " + c.operation);
    in_private_mounts([&] {
      TempDir dir;
      const std::string root = dir / "root";
      ZarudUdoManager manager(root);
      ASSERT_TRUE(manager.Create("v", {}));
      write_text(manager.deltaDir("v") + "/state", "snapshotted");
      ASSERT_TRUE(manager.Snapshot("v", "s0"));
      write_text(manager.deltaDir("v") + "/state", "current");

      // The outside directory looks like whatever was there, so that a command that followed the
      // link would succeed in changing it.
      const std::string outside = dir / "outside";
      const std::string planted = root + "/" + c.planted;
      if (!std::filesystem::exists(planted)) {
        std::filesystem::create_directory(outside);
      } else if (std::filesystem::is_directory(planted)) {
        std::filesystem::copy(planted, outside, std::filesystem::copy_options::recursive);
      } else {
        std::filesystem::copy(root + "/volumes/v", outside,
                              std::filesystem::copy_options::recursive);
      }
      write_text(outside + "/keep", "outside");
      const std::string before = describe_tree(outside);
      std::filesystem::remove_all(planted);
      const std::string target =
          std::string(c.planted) == "volumes/v/meta.json" ? outside + "/meta.json" : outside;
      ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);

      auto result = c.run(manager);
      if (c.outcome == Outcome::Fails) {
        EXPECT_FALSE(result) << "succeeded through the link";
      } else {
        EXPECT_TRUE(result) << result.error().message();
        EXPECT_FALSE(std::filesystem::is_symlink(planted) &&
                     std::filesystem::read_symlink(planted) == target)
            << "the link is still there";
      }
      EXPECT_EQ(describe_tree(outside), before);
      EXPECT_TRUE(present(outside + "/keep"));
    });
  }
}

}  // namespace
}  // namespace tessaline::vorivev
