// The command tree bound to the command-line parser (CLI11): parses the words of a command line
// into the selected command, its positional arguments and its flag values, and describes each
// command's flags for help and completion.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "util/error.hpp"

namespace CLI {
class Option;
}

namespace tessaline::cli {

// The selected command and everything the parser found for it.
struct ParsedCommandLine {
  // The root first, the selected command last; never empty.
  std::vector<const Command*> chain;
  std::vector<std::string> args;
  int args_len_at_dash = -1;
  // -h/--help was given: print the selected command's help instead of running it.
  bool help_requested = false;
  // An unknown flag or command, a missing or bad flag value. The argument rule is not checked here.
  std::optional<util::Error> error;

  const Command& command() const { return *chain.back(); }
};

// One flag as help shows it.
struct FlagHelp {
  std::string shorthand;  // "o", or empty
  std::string name;       // "output"
  std::string type;       // "string", "int", ...; empty for a switch
  std::string default_text;
  std::string help;
  bool inherited = false;  // registered by an ancestor's persistent flags
};

class CommandTree {
 public:
  // Binds the root command to the parser. Only the commands a command line selects are bound
  // with their flags when it is parsed (binding every command up front was most of the program's
  // start-up); the others' flags are registered when they are described. The tree can parse once
  // (the flags' variables keep what that parse found).
  explicit CommandTree(Command root);
  ~CommandTree();
  CommandTree(const CommandTree&) = delete;
  CommandTree& operator=(const CommandTree&) = delete;

  const Command& root() const { return m_root; }

  // Parses the words after the program name.
  ParsedCommandLine parse(const std::vector<std::string>& words);

  // The chain root..command of the command reached by `path` (words after the program name);
  // nothing when a word names no sub-command.
  std::optional<std::vector<const Command*>> find(const std::vector<std::string>& path) const;

  // "tessaline workload start".
  static std::string command_path(const std::vector<const Command*>& chain);

  // The flags of a command, local ones and inherited ones, sorted by name.
  std::vector<FlagHelp> flags(const Command& command) const;

  // Help and usage texts as the parser prints them.
  std::string help_text(const std::vector<const Command*>& chain) const;
  std::string usage_text(const std::vector<const Command*>& chain) const;

 private:
  // Registers the settings and flags of `command` (below `ancestors`) on `app`.
  void register_flags(const Command& command, CLI::App& app,
                      const std::vector<const Command*>& ancestors) const;
  // Makes `app` the parser of `command` (below `ancestors`), with its flags.
  void bind(const Command& command, CLI::App& app, const std::vector<const Command*>& ancestors);
  // Binds the commands `words` select, level by level, the way the parser will select them; returns
  // `words` with a "--" before the second argument of a command whose flags end at its first
  // argument (none is added when the words hold one already).
  std::vector<std::string> select_commands(const std::vector<std::string>& words);
  // The app whose options describe `command`'s flags: its parser when bound, otherwise one made
  // for it. Null for a command outside the tree.
  const CLI::App* described(const Command& command) const;
  // Appends from..command to `chain` when `command` is in `from`'s sub-tree (the program's own
  // tree, a few levels deep).
  static bool path_to(const Command& from, const Command& command,
                      std::vector<const Command*>& chain);
  // The first word no command of `apps` (root..selected) took, as an error, with the index of
  // the command it was given to.
  std::optional<std::pair<size_t, util::Error>> unknown_word(
      const std::vector<CLI::App*>& apps) const;

  Command m_root;
  std::unique_ptr<CLI::App> m_app;
  std::map<const Command*, CLI::App*> m_apps;
  std::map<const CLI::App*, const Command*> m_commands;
  // The positional words each command received.
  std::map<const CLI::App*, std::vector<std::string>> m_positionals;
  mutable std::map<const CLI::App*, std::set<const CLI::Option*>> m_inherited;
  // Apps made only to describe the flags of commands no parse selected.
  mutable std::map<const Command*, std::unique_ptr<CLI::App>> m_described;
  bool m_parsed = false;
};

}  // namespace tessaline::cli
