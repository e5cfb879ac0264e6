// Symbolic links planted in the node's directories by someone who can write there: the commands
// that write below them fail rather than write where the link leads.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.hpp"

namespace tessaline::testing {
namespace {

// Runs `script` in a private mount namespace ("$1" is the program) and returns its output.
std::string in_namespace(const std::string& script) {
  BinaryResult result =
      RunTessalineInPrivateMounts(BinaryRun{.args = {"version"}}, PrivateMounts{.after = script});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.inspect;
}

TEST(PlantedLinks, ZarudUdoSnapshotIntoALinkedSnapshotsDirectoryFails) {
  const std::string seen = in_namespace(
      "v=/var/corvane/zarududo/volumes/vol; out=/var/lib/tess/outside; mkdir -p $out\n"
      "\"$1\" zarududo create vol >/dev/null || echo '@@create failed'\n"
      "echo secret data >$v/delta/data\n"
      "rmdir $v/snapshots && ln -s $out $v/snapshots\n"
      "\"$1\" zarududo snapshot vol s1; echo \"@@status $?\"\n"
      "echo \"@@outside [$(ls -A $out)]\"\n");
  EXPECT_NE(seen.find("@@status 1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("too many levels of symbolic links"), std::string::npos) << seen;
  EXPECT_NE(seen.find("@@outside []"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("@@create failed"), std::string::npos) << seen;
}

TEST(PlantedLinks, SecretCreateIntoLinkedFanOutDirectoriesFails) {
  const std::string seen = in_namespace(
      "s=/var/lib/tess/blobs/secrets; out=/var/lib/tess/outside; mkdir -p $out\n"
      "\"$1\" secret create first value >/dev/null || echo '@@first failed'\n"
      "rm -rf $s/*\n"
      "for a in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do for b in 0 1 2 3 4 5 6 7 8 9 a b c d e f; do\n"
      "  ln -s $out $s/$a$b; done; done\n"
      "\"$1\" secret create second value; echo \"@@status $?\"\n"
      "echo \"@@outside [$(ls -A $out)]\"\n");
  EXPECT_NE(seen.find("@@status 1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("too many levels of symbolic links"), std::string::npos) << seen;
  EXPECT_NE(seen.find("@@outside []"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("@@first failed"), std::string::npos) << seen;
}

}  // namespace
}  // namespace tessaline::testing
