/*
 * Checks the help and usage text that CommandTree renders for the Tessaline command tree: the root
 * help must list every command path of the tree with its top-level names sorted, a group lists its
 * sub-commands in order, a leaf's usage text is compared byte for byte, and the workload help
 * names its equivalent short commands. listed_commands cuts the "Available Commands:" block out of
 * rendered help, and collect_paths walks the tree itself so the two can be compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/tree.hpp"

namespace tessaline::cli {
namespace {

// The first word of each line of the "Available Commands:" block, with its indentation.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  // Lines before the header, such as the description, are skipped until the header is seen.
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (line == "Available Commands:") {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    // A blank line ends the block, so the Flags sections after it are never read.
    if (line.empty()) break;
    const size_t start = line.find_first_not_of(' ');
    // The entry runs from the line start to the first space after the name, keeping the
    // indentation: "  create   Create ..." yields "  create".
    names.push_back(line.substr(0, line.find(' ', start)));
  }
  return names;
}

// Appends the space-joined path of every descendant, depth first with each parent before its
// children; `path` is empty at the root and otherwise ends in a space.
void collect_paths(const Command& command, const std::string& path,
                   std::vector<std::string>& paths) {
  for (const Command& child : command.children) {
    paths.push_back(path + child.name());
    collect_paths(child, path + child.name() + " ", paths);
  }
}

TEST(HelpText, RootHelpListsTheWholeTreeAlphabetically) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  // help_text takes the chain of commands from the root down; here it holds only the root.
  const std::string help = tree.help_text({&tree.root()});
  EXPECT_TRUE(help.starts_with("Tessaline is the runtime component of the Halvanic ecosystem."));

  // Rebuild the paths from the indentation and compare with the tree itself.
  std::vector<std::string> listed, stack;
  std::vector<std::string> top_level;
  for (const std::string& entry : listed_commands(help)) {
    // Top-level entries are indented by two spaces and each level adds two more, so "  attest"
    // gives (2-2)/2 = 0 and a six-space entry gives 2.
    const size_t depth = (entry.find_first_not_of(' ') - 2) / 2;
    // Truncating to depth drops the names of deeper earlier entries, leaving only this entry's
    // ancestors before its own name is pushed.
    stack.resize(depth);
    stack.push_back(entry.substr(entry.find_first_not_of(' ')));
    std::string path;
    for (const std::string& word : stack) path += (path.empty() ? "" : " ") + word;
    listed.push_back(path);
    if (depth == 0) top_level.push_back(stack.back());
  }
  std::vector<std::string> expected;
  collect_paths(tree.root(), "", expected);
  // Sorted copies compare the sets of paths whatever the listing order; order is checked only
  // among the top-level names.
  std::vector<std::string> sorted_listed = listed, sorted_expected = expected;
  std::sort(sorted_listed.begin(), sorted_listed.end());
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(sorted_listed, sorted_expected);
  EXPECT_TRUE(std::is_sorted(top_level.begin(), top_level.end()));
  EXPECT_EQ(top_level.front(), "attest");
  EXPECT_EQ(top_level.back(), "zarududo");
}

TEST(HelpText, GroupHelpListsItsSubCommandsAlphabetically) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  auto chain = tree.find({"zarududo"});
  ASSERT_TRUE(chain);
  const std::string help = tree.help_text(*chain);
  EXPECT_EQ(listed_commands(help),
            (std::vector<std::string>{"  create", "  destroy", "  inspect", "  list", "  mount",
                                      "  restore", "  snapshot", "  umount"}));
  // A group's usage line ends in [command], and its footer points to per-command help.
  EXPECT_NE(help.find("  tessaline zarududo [command]\n"), std::string::npos);
  EXPECT_NE(help.find("Use \"tessaline zarududo [command] --help\""), std::string::npos);
}

TEST(HelpText, UsageOfALeafCommand) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  auto chain = tree.find({"list"});
  ASSERT_TRUE(chain);
  EXPECT_EQ(tree.usage_text(*chain),
            "Usage:\n"
            "  tessaline list [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for list\n"
            "  -o, --output string   output format: 'json' for machine-readable output "
            "(containers/VMs as a JSON array)\n"
            "\n"
            "Global Flags:\n"
            "      --config string   Path to configuration file (default "
            "\"/etc/tess/config.yaml\")\n");
}

TEST(HelpText, WorkloadLongHelpListsTheEquivalences) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  auto chain = tree.find({"workload"});
  ASSERT_TRUE(chain);
  const std::string help = tree.help_text(*chain);
  // Each line is searched as an exact substring, so the column spacing before '=' is part of what
  // is checked.
  for (const char* line : {"tessaline workload start    = tessaline start",
                           "tessaline workload inspect  = tessaline status",
                           "tessaline workload list     = tessaline list"}) {
    EXPECT_NE(help.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tessaline::cli
