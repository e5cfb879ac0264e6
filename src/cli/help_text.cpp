// Help and usage texts, laid out the way operators know from other Go-era tools: usage lines,
// the sub-commands, local flags, then the flags inherited from above.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

// Smallest width of the command-name column under "Available Commands"; a longer name widens the
// column for every row.
constexpr size_t k_min_name_padding = 11;

// Also strips newlines, so the caller decides how many line breaks follow a section.
std::string trim_trailing_space(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Never truncates: text already at or over `width` comes back unchanged.
std::string pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// "  -o, --output string   help (default "x")", aligned on the help column.
std::string flag_lines(const std::vector<FlagHelp>& flags) {
  std::vector<std::string> left;
  for (const FlagHelp& flag : flags) {
    // Six spaces match the width of "  -o, " for a one-letter shorthand, so long names line up
    // whether or not a shorthand exists.
    std::string line = flag.shorthand.empty() ? "      " : "  -" + flag.shorthand + ", ";
    if (!flag.name.empty()) line += "--" + flag.name;
    if (!flag.type.empty()) line += " " + flag.type;
    left.push_back(std::move(line));
  }
  size_t width = 0;
  // The help column starts three spaces past the longest left part; "  -o, --output string" (21
  // characters) would set the width to 21.
  for (const std::string& line : left) width = std::max(width, line.size());
  std::string text;
  for (size_t i = 0; i < flags.size(); ++i) {
    std::string line = pad(left[i], width) + "   " + flags[i].help;
    if (!flags[i].default_text.empty()) {
      // Only string flags get their default quoted; any other type prints bare, as in "(default
      // 3)".
      line += flags[i].type == "string" ? " (default " + util::Quote(flags[i].default_text) + ")"
                                        : " (default " + flags[i].default_text + ")";
    }
    // Trimmed so that an empty help text leaves no padding at the end of the line.
    text += trim_trailing_space(line) + "\n";
  }
  return text;
}

// Pointers into `command.children`; they stay valid only as long as that command is unchanged.
std::vector<const Command*> sorted_children(const Command& command) {
  std::vector<const Command*> children;
  for (const Command& child : command.children) children.push_back(&child);
  std::sort(children.begin(), children.end(),
            [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return children;
}

// The sub-commands with their short help; with `nested`, every group's own sub-commands below it,
// indented, so that one screen shows the whole tree.
void list_commands(const Command& command, bool nested, const std::string& indent,
                   std::vector<std::pair<std::string, std::string>>& rows) {
  for (const Command* child : sorted_children(command)) {
    rows.emplace_back(indent + child->name(), child->short_help);
    // Each level adds two spaces of indent before the name.
    if (nested) list_commands(*child, nested, indent + "  ", rows);
  }
}

}  // namespace

std::string CommandTree::usage_text(const std::vector<const Command*>& chain) const {
  const Command& command = *chain.back();
  const std::string path = command_path(chain);
  std::string text = "Usage:";
  if (!command.is_group()) {
    // Drops the command's own name from the end of the path; if the path is "tessaline pull", this
    // leaves "tessaline ", and the `use` string follows it.
    std::string parent_path = path.substr(0, path.size() - command.name().size());
    std::string use_line = parent_path + command.use;
    // "[flags]" is added only when the `use` string does not already contain it.
    if (use_line.find("[flags]") == std::string::npos) use_line += " [flags]";
    text += "\n  " + use_line;
  }
  if (!command.children.empty()) text += "\n  " + path + " [command]";

  if (!command.children.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    // The whole tree is listed only for the root command, whose chain has one element.
    list_commands(command, chain.size() == 1, "", rows);
    size_t width = k_min_name_padding;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    text += "\n\nAvailable Commands:";
    for (const auto& [name, short_help] : rows) {
      text += "\n  " + trim_trailing_space(pad(name, width) + " " + short_help);
    }
  }

  std::vector<FlagHelp> local, inherited;
  // Splits the flags into two lists, keeping the order that flags() returns.
  for (FlagHelp& flag : flags(command)) (flag.inherited ? inherited : local).push_back(flag);
  // The final newline of flag_lines is removed because sections are joined with "\n\n".
  if (!local.empty()) text += "\n\nFlags:\n" + trim_trailing_space(flag_lines(local));
  if (!inherited.empty())
    text += "\n\nGlobal Flags:\n" + trim_trailing_space(flag_lines(inherited));

  if (!command.children.empty()) {
    text += "\n\nUse \"" + path + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string CommandTree::help_text(const std::vector<const Command*>& chain) const {
  const Command& command = *chain.back();
  // The long help wins; the short help is used only when no long help exists.
  std::string text =
      trim_trailing_space(command.long_help.empty() ? command.short_help : command.long_help);
  // The blank separating line is added only when there is a description.
  if (!text.empty()) text += "\n\n";
  return text + usage_text(chain);
}

}  // namespace tessaline::cli
