#include "cli/command_tree.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>

#include "util/quote.hpp"

namespace tessaline::cli {

namespace {

// CLI11's type names in the words help shows.
std::string flag_type(const CLI::Option& option) {
  if (option.get_type_size() == 0) return "";
  std::string name = option.get_type_name();
  if (name == "TEXT") return "string";
  if (name == "INT") return "int";
  if (name == "UINT") return "uint";
  if (name == "FLOAT") return "float";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

bool is_flag(const CLI::Option& option) {
  return !option.get_lnames().empty() || !option.get_snames().empty();
}

// What a word the parser left over was meant to be.
std::string unknown_word_message(const std::string& word, const std::string& command_path) {
  if (word.size() > 2 && word.starts_with("--")) {
    return "unknown flag: " + word.substr(0, word.find('='));
  }
  if (word.size() > 1 && word[0] == '-') {
    return fmt::format("unknown shorthand flag: '{}' in {}", word[1], word);
  }
  return fmt::format("unknown command {} for {}", util::Quote(word), util::Quote(command_path));
}

}  // namespace

CommandTree::CommandTree(Command root) : m_root(std::move(root)) {
  m_app = std::make_unique<CLI::App>(m_root.short_help, m_root.name());
  std::vector<const Command*> ancestors;
  bind(m_root, *m_app, ancestors);
}

CommandTree::~CommandTree() = default;

void CommandTree::bind(const Command& command, CLI::App& app,
                       std::vector<const Command*>& ancestors) {
  m_apps[&command] = &app;
  m_commands[&app] = &command;

  // Unknown words are collected and reported in our own wording after the parse.
  app.allow_extras(true);
  app.fallthrough(false);
  app.set_help_flag("-h,--help", "help for " + command.name());
  // A flag given twice keeps its last value, as operators expect from "--config a --config b".
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Flags of the ancestors' sub-trees first, then the command's own.
  for (const Command* ancestor : ancestors) {
    if (!ancestor->persistent_flags) continue;
    const size_t before = app.get_options().size();
    ancestor->persistent_flags(app);
    const auto options = app.get_options();
    for (size_t i = before; i < options.size(); ++i) m_inherited[&app].insert(options[i]);
  }
  if (command.persistent_flags) command.persistent_flags(app);
  if (command.flags) command.flags(app);

  if (command.is_group()) {
    // At most one sub-command per level, so a later word that happens to name a sibling or an
    // uncle stays an argument instead of selecting a second command.
    app.require_subcommand(0, 1);
  } else {
    app.add_option("args", m_positionals[&app])->expected(0, CLI::detail::expected_max_vector_size);
  }

  ancestors.push_back(&command);
  for (const Command& child : command.children) {
    CLI::App* sub = app.add_subcommand(child.name(), child.short_help);
    bind(child, *sub, ancestors);
  }
  ancestors.pop_back();
}

ParsedCommandLine CommandTree::Parse(const std::vector<std::string>& words) {
  ParsedCommandLine parsed;
  if (m_parsed) {
    parsed.chain = {&m_root};
    parsed.error = util::Error("the command line was already parsed");
    return parsed;
  }
  m_parsed = true;

  // Everything after the first "--" is an argument of the selected command, even words that look
  // like flags or name sub-commands.
  const std::vector<std::string> given = with_end_of_flags(words);
  const auto dash = std::find(given.begin(), given.end(), "--");
  std::vector<std::string> reversed(std::make_reverse_iterator(dash), given.rend());
  try {
    m_app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.help_requested = true;
  } catch (const CLI::CallForAllHelp&) {
    parsed.help_requested = true;
  } catch (const CLI::ParseError& error) {
    parsed.error = util::Error(error.what());
  }

  std::vector<CLI::App*> apps{m_app.get()};
  while (!apps.back()->get_subcommands().empty()) apps.push_back(apps.back()->get_subcommands()[0]);
  for (CLI::App* app : apps) parsed.chain.push_back(m_commands.at(app));

  if (!parsed.error && !parsed.help_requested) {
    if (auto unknown = unknown_word(apps)) {
      parsed.chain.resize(unknown->first + 1);
      parsed.error = std::move(unknown->second);
      return parsed;
    }
  }

  parsed.args = m_positionals[apps.back()];
  if (dash != given.end()) {
    parsed.args_len_at_dash = static_cast<int>(parsed.args.size());
    parsed.args.insert(parsed.args.end(), std::next(dash), given.end());
    if (parsed.command().is_group() && !parsed.error && !parsed.help_requested &&
        !parsed.args.empty()) {
      parsed.error =
          util::Error(unknown_word_message(parsed.args.front(), CommandPath(parsed.chain)));
    }
  }
  return parsed;
}

std::vector<std::string> CommandTree::with_end_of_flags(
    const std::vector<std::string>& words) const {
  if (std::find(words.begin(), words.end(), "--") != words.end()) return words;
  const Command* command = &m_root;
  size_t positionals = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() > 1 && word[0] == '-') {
      // A flag; one that takes a value without "=" takes the next word too.
      const CLI::Option* option =
          m_apps.at(command)->get_option_no_throw(word.substr(0, word.find('=')));
      if (option != nullptr && option->get_expected_min() > 0 &&
          word.find('=') == std::string::npos)
        ++i;
      continue;
    }
    if (positionals == 0) {
      if (const Command* child = command->find_child(word)) {
        command = child;
        continue;
      }
    }
    if (++positionals == 2 && !command->interspersed) {
      std::vector<std::string> out(words.begin(), words.begin() + static_cast<long>(i));
      out.push_back("--");
      out.insert(out.end(), words.begin() + static_cast<long>(i), words.end());
      return out;
    }
  }
  return words;
}

std::optional<std::pair<size_t, util::Error>> CommandTree::unknown_word(
    const std::vector<CLI::App*>& apps) const {
  for (size_t i = 0; i < apps.size(); ++i) {
    const std::vector<std::string> left = apps[i]->remaining(false);
    if (left.empty()) continue;
    std::vector<const Command*> chain;
    for (size_t j = 0; j <= i; ++j) chain.push_back(m_commands.at(apps[j]));
    return std::pair{i, util::Error(unknown_word_message(left.front(), CommandPath(chain)))};
  }
  return std::nullopt;
}

std::optional<std::vector<const Command*>> CommandTree::Find(
    const std::vector<std::string>& path) const {
  std::vector<const Command*> chain{&m_root};
  for (const std::string& word : path) {
    const Command* child = chain.back()->find_child(word);
    if (child == nullptr) return std::nullopt;
    chain.push_back(child);
  }
  return chain;
}

std::string CommandTree::CommandPath(const std::vector<const Command*>& chain) {
  std::string path;
  for (const Command* command : chain) {
    if (!path.empty()) path += ' ';
    path += command->name();
  }
  return path;
}

std::vector<FlagHelp> CommandTree::Flags(const Command& command) const {
  std::vector<FlagHelp> flags;
  const auto app = m_apps.find(&command);
  if (app == m_apps.end()) return flags;
  const auto inherited = m_inherited.find(app->second);
  for (const CLI::Option* option : app->second->get_options()) {
    if (!is_flag(*option)) continue;
    FlagHelp flag;
    if (!option->get_snames().empty()) flag.shorthand = option->get_snames().front();
    if (!option->get_lnames().empty()) flag.name = option->get_lnames().front();
    flag.type = flag_type(*option);
    flag.default_text = option->get_default_str();
    flag.help = option->get_description();
    flag.inherited = inherited != m_inherited.end() && inherited->second.contains(option);
    flags.push_back(std::move(flag));
  }
  std::sort(flags.begin(), flags.end(), [](const FlagHelp& a, const FlagHelp& b) {
    const std::string& left = a.name.empty() ? a.shorthand : a.name;
    const std::string& right = b.name.empty() ? b.shorthand : b.name;
    return left < right;
  });
  return flags;
}

}  // namespace tessaline::cli
