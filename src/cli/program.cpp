#include "cli/program.hpp"

#include <exception>
#include <ostream>

#include "cli/startup.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

// The message as shown. It carries text from outside (a server's answer, a file name, a
// manifest's values): its control characters are shown, never sent to the terminal. Line feeds
// stay, as some messages run over lines of their own (a child's output, a hint), except within a
// word of the command line the message repeats, which is shown on one line: an argument cannot
// print a line that passes for one of this program's.
std::string shown_message(const std::string& message, const std::vector<std::string>& words) {
  std::string shown = message;
  for (const std::string& word : words) {
    if (word.find('\n') == std::string::npos) continue;
    const std::string one_line = util::EscapeLine(word);
    for (size_t at = shown.find(word); at != std::string::npos;
         at = shown.find(word, at + one_line.size())) {
      shown.replace(at, word.size(), one_line);
    }
  }
  return util::EscapeControls(shown);
}

// The failure path: the parser's report and the usage text unless the command silences them,
// then the program's own final line.
int fail(const CommandTree& tree, const std::vector<const Command*>& chain,
         const util::Error& error, const std::vector<std::string>& words, const ProgramIO& io) {
  const Command& command = *chain.back();
  io.out.flush();
  const std::string message = shown_message(error.message(), words);
  if (!command.silence_errors) io.err << "Error: " << message << "\n";
  if (!command.silence_usage) io.err << tree.usage_text(chain) << "\n";
  io.err << "Error: " << message << "\n";
  io.err.flush();
  return 1;
}

util::Result<void> run_handler(const Command& command, const Invocation& invocation) {
  // Handlers return errors; an exception reaching this point is a fault in a library boundary,
  // reported like any other failure rather than ending the process abruptly.
  try {
    return command.handler(invocation);
  } catch (const std::exception& exception) {
    return util::Failf("internal error: {}", exception.what());
  } catch (...) {
    return util::Failf("internal error: unknown exception");
  }
}

}  // namespace

bool SkipsStartup(const std::vector<const Command*>& chain) {
  for (size_t i = 1; i < chain.size(); ++i) {
    if (chain[i]->name() == "version") return true;
  }
  return false;
}

int RunCommandLine(CommandTree& tree, const GlobalOptions& globals,
                   const std::vector<std::string>& words, const ProgramIO& io,
                   const Startup& startup) {
  ParsedCommandLine parsed = tree.parse(words);
  const std::vector<const Command*>& chain = parsed.chain;
  const Command& command = parsed.command();

  if (parsed.help_requested) {
    io.out << tree.help_text(chain);
    io.out.flush();
    return 0;
  }
  if (parsed.error) return fail(tree, chain, *parsed.error, words, io);
  if (command.is_group()) {
    io.out << tree.help_text(chain);
    io.out.flush();
    return 0;
  }
  if (auto checked = command.args.check(parsed.args, CommandTree::command_path(chain)); !checked) {
    return fail(tree, chain, checked.error(), words, io);
  }

  std::unique_ptr<ProcessState> state;
  if (!SkipsStartup(chain)) {
    auto started = startup(globals);
    if (!started) return fail(tree, chain, started.error(), words, io);
    state = std::move(*started);
  }

  int exit_status = -1;
  Invocation invocation{.args = std::move(parsed.args),
                        .args_len_at_dash = parsed.args_len_at_dash,
                        .command_path = CommandTree::command_path(chain),
                        .state = state.get(),
                        .tree = &tree,
                        .in = io.in,
                        .out = io.out,
                        .err = io.err,
                        .stdout_is_terminal = io.stdout_is_terminal,
                        .exit_status = &exit_status};
  auto result = run_handler(command, invocation);
  io.out.flush();
  if (!result) return fail(tree, chain, result.error(), words, io);
  return exit_status >= 0 ? exit_status : 0;
}

int RunProgram(const std::vector<std::string>& words, const ProgramIO& io) {
  auto globals = std::make_shared<GlobalOptions>();
  CommandTree tree(TessalineCommand(globals));
  return RunCommandLine(tree, *globals, words, io, RunStartup);
}

}  // namespace tessaline::cli
