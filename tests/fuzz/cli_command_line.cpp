// Command lines come from operators, scripts and unit files: whatever the words, parsing must end
// in a selected command or an error, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words are separated by NUL bytes, as in /proc/<pid>/cmdline.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  if (words.size() > 64) return 0;

  using namespace tessaline::cli;
  auto globals = std::make_shared<GlobalOptions>();
  CommandTree tree(TessalineCommand(globals));
  ParsedCommandLine parsed = tree.parse(words);
  if (parsed.chain.empty() || parsed.chain.front() != &tree.root()) std::abort();
  if (parsed.args_len_at_dash > static_cast<int>(parsed.args.size())) std::abort();
  const std::string usage = tree.usage_text(parsed.chain);
  if (usage.rfind("Usage:", 0) != 0) std::abort();
  if (!parsed.error && !parsed.help_requested) {
    (void)parsed.command().args.check(parsed.args, CommandTree::command_path(parsed.chain));
  }
  return 0;
}
