/*
 * Builds the `completion` command group, with one child per shell. Each child prints a script that
 * is generated from the command tree the invocation carries. shell_command supplies the shared
 * help text and a handler that captures the shell's script function, and CompletionCommand lists
 * bash and zsh as the children.
 */
#include "cli/cmd_completion.hpp"

#include <ostream>

#include "cli/command_tree.hpp"
#include "cli/completion_script.hpp"

namespace tessaline::cli {

namespace {

// `script` is a plain function pointer captured by value, so the returned Command holds no
// reference into this frame and can outlive it.
Command shell_command(const char* shell, const char* long_help,
                      std::string (*script)(const CommandTree&)) {
  Command command{.use = shell,
                  .short_help = std::string("Generate the autocompletion script for ") + shell,
                  .long_help = long_help,
                  .args = ArgRule::none()};
  command.handler = [script](const Invocation& invocation) -> util::Result<void> {
    // When the invocation carries no command tree there is nothing to describe, so the command
    // fails rather than print an empty script.
    if (invocation.tree == nullptr) return util::Failf("completion is not available");
    invocation.out << script(*invocation.tree);
    invocation.out.flush();
    return {};
  };
  return command;
}

}  // namespace

Command CompletionCommand() {
  Command group{.use = "completion",
                .short_help = "Generate the autocompletion script for the specified shell"};
  group.children = {
      shell_command("bash",
                    "Generate the autocompletion script for bash.\n\n"
                    "To load completions in the current shell session:\n\n"
                    "  source <(tessaline completion bash)\n\n"
                    "To load them for every new session:\n\n"
                    "  tessaline completion bash > /etc/bash_completion.d/tessaline",
                    BashCompletion),
      shell_command("zsh",
                    "Generate the autocompletion script for zsh.\n\n"
                    "To load completions in the current shell session:\n\n"
                    "  source <(tessaline completion zsh)",
                    ZshCompletion),
  };
  return group;
}

}  // namespace tessaline::cli
