/*
 * Defines `help [command]`. It looks the given words up in the invocation's command tree and
 * prints the matching command's help text; if the words match nothing, it fails and names the
 * first word that matches no subcommand.
 */
#include "cli/cmd_help.hpp"

#include <ostream>

#include "cli/command_tree.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

Command HelpCommand() {
  Command command{.use = "help [command]",
                  .short_help = "Help about any command",
                  .long_help =
                      "Help provides help for any command in the application.\n"
                      "Simply type tessaline help [path to command] for full details."};
  command.handler = [](const Invocation& invocation) -> util::Result<void> {
    if (invocation.tree == nullptr) return util::Failf("help is not available");
    const CommandTree& tree = *invocation.tree;
    auto chain = tree.find(invocation.args);
    if (!chain) {
      // Name the first word that leads nowhere, and the command it was looked for under.
      std::vector<std::string> known;
      // Extends the known prefix one word at a time. For words [a, b], where [a] is found but [a,
      // b] is not, the error names "b" under the command path of [a].
      for (const std::string& word : invocation.args) {
        std::vector<std::string> attempt = known;
        attempt.push_back(word);
        if (!tree.find(attempt)) {
          return util::Failf("unknown help topic {} for {}", util::Quote(word),
                             util::Quote(CommandTree::command_path(*tree.find(known))));
        }
        known = std::move(attempt);
      }
      // Used as a fallback when every one-word extension was found even though the whole list was
      // not.
      return util::Failf("unknown help topic {}", util::QuoteList(invocation.args));
    }
    invocation.out << tree.help_text(*chain);
    invocation.out.flush();
    return {};
  };
  return command;
}

}  // namespace tessaline::cli
