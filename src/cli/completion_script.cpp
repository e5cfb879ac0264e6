/*
 * Builds a bash completion script by walking the command tree depth first and writing three case
 * tables keyed by command path: the sub-commands of each group, the flag spellings of each
 * command, and the path|flag pairs whose flag takes a value. The script's shell function replays
 * the typed words through those tables to find the current path, skipping a flag's value word and
 * giving up at "--". It then offers file names after a value flag, flag spellings for a word
 * starting with "-", and sub-command names otherwise. The zsh script is the same text behind zsh's
 * bash loader.
 */
#include "cli/completion_script.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace tessaline::cli {

namespace {

// The root's path is empty, so its child "workload" gets "workload" and that child's child "start"
// gets "workload start".
struct Node {
  std::string path;  // words after the program name, separated by spaces
  const Command* command;
};

// Pre-order: a parent is pushed before its children, and an empty parent path keeps a child's path
// free of a leading space.
void collect(const Command& command, const std::string& path, std::vector<Node>& nodes) {
  nodes.push_back({path, &command});
  for (const Command& child : command.children) {
    collect(child, path.empty() ? child.name() : path + " " + child.name(), nodes);
  }
}

// Taken by value so the sort leaves the caller's vector alone; sorting keeps the script's text the
// same for the same tree.
std::string join_sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::string BashCompletion(const CommandTree& tree) {
  std::vector<Node> nodes;
  collect(tree.root(), "", nodes);
  const std::string program = tree.root().name();

  std::string commands, flags, value_flags;
  for (const Node& node : nodes) {
    std::vector<std::string> children, names, valued;
    for (const Command& child : node.command->children) children.push_back(child.name());
    // For a command no parse selected, tree.flags registers its flags on an app made only to
    // describe them, so every command's flags show up here.
    for (const FlagHelp& flag : tree.flags(*node.command)) {
      std::vector<std::string> spellings;
      if (!flag.name.empty()) spellings.push_back("--" + flag.name);
      if (!flag.shorthand.empty()) spellings.push_back("-" + flag.shorthand);
      for (const std::string& spelling : spellings) {
        names.push_back(spelling);
        // An empty type marks a switch; each spelling of a valued flag becomes its own pair, such
        // as "workload|--output" and "workload|-o", quoted so a path with spaces stays one
        // pattern.
        if (!flag.type.empty()) valued.push_back(fmt::format("\"{}|{}\"", node.path, spelling));
      }
    }
    // A leaf gets no arm, so _commands prints nothing for it and no sub-command is offered.
    if (!children.empty()) {
      commands += fmt::format("    \"{}\") echo \"{}\" ;;\n", node.path, join_sorted(children));
    }
    // Every command gets an arm, even one with no flags, which echoes an empty list.
    flags += fmt::format("    \"{}\") echo \"{}\" ;;\n", node.path, join_sorted(names));
    if (!valued.empty()) {
      std::string pattern;
      // All pairs of one command join into a single case arm; a match returns 0 (takes a value),
      // and falling out of the case returns 1.
      for (const std::string& item : valued) pattern += (pattern.empty() ? "" : "|") + item;
      value_flags += fmt::format("    {}) return 0 ;;\n", pattern);
    }
  }

  return fmt::format(
      R"BASH(# bash completion for {0}
# Load it with: source <({0} completion bash)

_{0}_commands() {{
  case "$1" in
{1}  esac
}}

_{0}_flags() {{
  case "$1" in
{2}  esac
}}

# Whether flag $2 of the command at path $1 takes a value.
_{0}_flag_takes_value() {{
  case "$1|$2" in
{3}  esac
  return 1
}}

_{0}() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" prev path="" word i children
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    if [[ "$word" == "--" ]]; then
      return 0
    fi
    if [[ "$word" == -* ]]; then
      if [[ "$word" != *=* ]] && _{0}_flag_takes_value "$path" "$word"; then
        ((i++))
      fi
      continue
    fi
    children=" $(_{0}_commands "$path") "
    if [[ "$children" == *" $word "* ]]; then
      path="${{path:+$path }}$word"
    fi
  done
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  if ((COMP_CWORD > 1)) && [[ "$prev" == -* && "$prev" != *=* ]] &&
    _{0}_flag_takes_value "$path" "$prev"; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return 0
  fi
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$(_{0}_flags "$path")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$(_{0}_commands "$path")" -- "$cur"))
  fi
  return 0
}}

complete -o default -F _{0} {0}
)BASH",
      program, commands, flags, value_flags);
}

// bashcompinit gives zsh the complete and compgen builtins, so the bash script runs unchanged.
std::string ZshCompletion(const CommandTree& tree) {
  return fmt::format(
      "#compdef {0}\n"
      "# Load it with: source <({0} completion zsh)\n"
      "autoload -U +X bashcompinit && bashcompinit\n\n{1}",
      tree.root().name(), BashCompletion(tree));
}

}  // namespace tessaline::cli
