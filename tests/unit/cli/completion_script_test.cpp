/*
 * Generates the bash completion script from the full command tree and writes it into a temporary
 * directory. It then runs the script in a non-interactive bash to see what _tessaline offers for
 * partial command lines. Each case sets COMP_WORDS and COMP_CWORD by hand, as bash would while
 * completing, and compares the space-joined COMPREPLY with the expected candidates.
 */
#include "cli/completion_script.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/tree.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::cli {
namespace {

// Loads the script into a real bash, completes `line` (the word being completed is its last,
// possibly empty, word) and returns the candidates separated by spaces.
std::string complete(const std::string& script_path, const std::vector<std::string>& words) {
  std::string array;
  // Each word is quoted before it goes into the COMP_WORDS array literal, so shell characters in a
  // word are not split or expanded.
  for (const std::string& word : words) array += " " + testing::ShellQuote(word);
  // COMP_CWORD is the index of the last word, e.g. 2 for {"tessaline", "zarududo", "s"}; words is
  // never empty here.
  const std::string program = "source " + testing::ShellQuote(script_path) + "\nCOMP_WORDS=(" +
                              array + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
                              "\n_tessaline\necho \"${COMPREPLY[*]}\"\n";
  util::ProcessOptions options;
  // --norc and --noprofile keep startup files from defining or changing completions.
  options.argv = {"bash", "--norc", "--noprofile", "-c", program};
  options.timeout = std::chrono::seconds(30);
  auto result = util::RunProcess(options);
  EXPECT_TRUE(result && result->success()) << (result ? result->stderr_data : "no bash");
  // When bash could not run, the EXPECT above has already reported it, and the empty result fails
  // the case's comparison.
  if (!result) return "";
  std::string out = result->stdout_data;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(CompletionScript, BashCompletesCommandsAndFlagsFromTheTree) {
  CommandTree tree(TessalineCommand(std::make_shared<GlobalOptions>()));
  testing::TempDir dir;
  const std::string script = dir.write("tessaline.bash", BashCompletion(tree));

  struct CompletionCase {
    std::vector<std::string> words;
    std::string expected;
  };
  // An empty expected string means no candidates, as for workload list, which does not offer
  // list's own --output. An empty last word asks for every sub-command, listed as bash returns
  // them.
  const std::vector<CompletionCase> cases = {
      {{"tessaline", "zar"}, "zarududo"},
      {{"tessaline", "zarududo", "s"}, "snapshot"},
      {{"tessaline", "zarududo", "--json", "u"}, "umount"},
      {{"tessaline", "--config", "/x.yaml", "cas", "s"}, "stats"},
      {{"tessaline", "--config=/x.yaml", "cas", "c"}, "cleanup"},
      {{"tessaline", "list", "--o"}, "--output"},
      {{"tessaline", "workload", "list", "--o"}, ""},
      {{"tessaline", "attest", "show", "--j"}, "--json"},
      {{"tessaline", "secret", "get", "--s"}, "--secret-key"},
      {{"tessaline", "w"}, "workload"},
      {{"tessaline", "workload", ""}, "inspect list start status stop"},
      {{"tessaline", "completion", ""}, "bash zsh"},
  };
  for (const CompletionCase& c : cases) {
    EXPECT_EQ(complete(script, c.words), c.expected) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace tessaline::cli
