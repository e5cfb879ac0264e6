// Trust policy edits made at the same time by separate processes, as automation on one node does.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "support/run_binary.hpp"

namespace tessaline::testing {
namespace {

TEST(TrustCommands, ConcurrentAddsKeepEveryEntryAndReadersSeeWholeFiles) {
  const std::string b = ShellQuote(TESSALINE_BINARY);
  // Three rounds of eight adds at once, with the policy read over and over while they run: every
  // add must exit 0, and every read must find a whole policy (it ends with the transparency log
  // section, written last).
  const std::string script =
      "t=$(mktemp -d)\n"
      "p=/etc/tess/trust-policy.yaml\n"
      "for round in 1 2 3; do\n"
      "  rm -f $t/stop\n"
      "  ( n=0; while [ ! -e $t/stop ]; do n=$((n+1))\n"
      "      cat $p >$t/read 2>/dev/null || continue\n"
      "      [ -s $t/read ] || continue\n"
      "      grep -q '^  url: ' $t/read && [ \"$(tail -c 1 $t/read | od -An -c | tr -d ' ')\" = "
      "'\\n' ]"
      " || { echo '@@bad read'; cat $t/read; }\n"
      "    done; echo \"@@reads $n\" ) &\n"
      "  reader=$!\n"
      "  pids=\"\"\n"
      "  for i in 1 2 3 4 5 6 7 8; do\n"
      "    " +
      b +
      " trust add local /k/r$round-$i.pub >$t/out$i 2>&1 &\n"
      "    pids=\"$pids $!\"\n"
      "  done\n"
      "  for p in $pids; do wait $p || echo \"@@add failed $?\"; done\n"
      "  for i in 1 2 3 4 5 6 7 8; do grep -v 'added successfully' $t/out$i; done\n"
      "  touch $t/stop; wait $reader\n"
      "  " +
      b +
      " trust list >/dev/null || echo '@@bad read by trust list'\n"
      "done\n"
      "echo @@policy; " +
      b +
      " trust list\n"
      "stat -c '@@mode %a' /etc/tess/trust-policy.yaml\n"
      "ls -a /etc/tess | grep -c tmp | sed 's/^/@@temporaries /'\n";
  BinaryResult result =
      RunTessalineInPrivateMounts(BinaryRun{.args = {"version"}}, PrivateMounts{.after = script});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& seen = result.inspect;
  EXPECT_EQ(seen.find("@@bad read"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("@@add failed"), std::string::npos) << seen;
  EXPECT_NE(seen.find("@@mode 600"), std::string::npos) << seen;
  EXPECT_NE(seen.find("@@temporaries 0"), std::string::npos) << seen;
  // The reads were many, not a handful.
  size_t reads = 0;
  for (size_t at = seen.find("@@reads "); at != std::string::npos;
       at = seen.find("@@reads ", at + 1)) {
    reads += std::stoul(seen.substr(at + 8));
  }
  EXPECT_GE(reads, 30u) << seen;

  std::set<std::string> paths;
  std::istringstream policy(seen.substr(seen.find("@@policy")));
  for (std::string line; std::getline(policy, line);) {
    const std::string label = "  Path: ";
    if (line.starts_with(label)) paths.insert(line.substr(label.size()));
  }
  std::set<std::string> expected;
  for (int round = 1; round <= 3; ++round) {
    for (int i = 1; i <= 8; ++i) {
      expected.insert("/k/r" + std::to_string(round) + "-" + std::to_string(i) + ".pub");
    }
  }
  EXPECT_EQ(paths, expected) << seen;
}

}  // namespace
}  // namespace tessaline::testing
