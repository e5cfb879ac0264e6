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
  bind(m_root, *m_app, {});
}

CommandTree::~CommandTree() = default;

void CommandTree::register_flags(const Command& command, CLI::App& app,
                                 const std::vector<const Command*>& ancestors) const {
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
  // A value is taken as the shell gave it: CLI11 would otherwise read "[a,b]" given to a flag that
  // collects a list as two values (and drop the brackets).
  for (CLI::Option* option : app.get_options()) option->allow_extra_args(false);
}

void CommandTree::bind(const Command& command, CLI::App& app,
                       const std::vector<const Command*>& ancestors) {
  m_apps[&command] = &app;
  m_commands[&app] = &command;
  register_flags(command, app, ancestors);
  if (command.is_group()) {
    // At most one sub-command per level, so a later word that happens to name a sibling or an
    // uncle stays an argument instead of selecting a second command.
    app.require_subcommand(0, 1);
  } else {
    // Every word is one argument, as the shell gave it. The count is what makes the parser take
    // another word (not the "extra arguments" setting, under which CLI11 splits a word written as
    // "[a,b]" into a list); the argument rule checks the real count afterwards.
    app.add_option("args", m_positionals[&app])
        ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
        ->allow_extra_args(false);
  }
}

const CLI::App* CommandTree::described(const Command& command) const {
  if (const auto bound = m_apps.find(&command); bound != m_apps.end()) return bound->second;
  if (const auto made = m_described.find(&command); made != m_described.end()) {
    return made->second.get();
  }
  // A command the parse did not select: its flags are registered on an app of its own, outside
  // the parser's tree, only to describe them.
  std::vector<const Command*> ancestors;
  if (!path_to(m_root, command, ancestors)) return nullptr;
  ancestors.pop_back();
  auto app = std::make_unique<CLI::App>(command.short_help, command.name());
  register_flags(command, *app, ancestors);
  return m_described.emplace(&command, std::move(app)).first->second.get();
}

bool CommandTree::path_to(const Command& from, const Command& command,
                          std::vector<const Command*>& chain) {
  chain.push_back(&from);
  if (&from == &command) return true;
  for (const Command& child : from.children) {
    if (path_to(child, command, chain)) return true;
  }
  chain.pop_back();
  return false;
}

ParsedCommandLine CommandTree::parse(const std::vector<std::string>& words) {
  ParsedCommandLine parsed;
  if (m_parsed) {
    parsed.chain = {&m_root};
    parsed.error = util::Error("the command line was already parsed");
    return parsed;
  }
  m_parsed = true;

  // Everything after the first "--" is an argument of the selected command, even words that look
  // like flags or name sub-commands.
  const std::vector<std::string> given = select_commands(words);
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
          util::Error(unknown_word_message(parsed.args.front(), command_path(parsed.chain)));
    }
  }
  return parsed;
}

std::vector<std::string> CommandTree::select_commands(const std::vector<std::string>& words) {
  const bool has_dash = std::find(words.begin(), words.end(), "--") != words.end();
  std::vector<const Command*> chain{&m_root};
  size_t positionals = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") break;
    const Command& command = *chain.back();
    CLI::App& app = *m_apps.at(&command);
    if (word.size() > 1 && word[0] == '-') {
      // A flag; one that takes a value without "=" takes the next word too.
      const CLI::Option* option = app.get_option_no_throw(word.substr(0, word.find('=')));
      if (option != nullptr && option->get_expected_min() > 0 &&
          word.find('=') == std::string::npos)
        ++i;
      continue;
    }
    if (command.is_group()) {
      // A group takes no arguments: a word naming a sub-command selects it (the parser would,
      // even after an unknown word), any other is reported after the parse.
      if (const Command* child = command.find_child(word)) {
        bind(*child, *app.add_subcommand(child->name(), child->short_help), chain);
        chain.push_back(child);
      }
      continue;
    }
    if (++positionals == 2 && !command.interspersed && !has_dash) {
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
    return std::pair{i, util::Error(unknown_word_message(left.front(), command_path(chain)))};
  }
  return std::nullopt;
}

std::optional<std::vector<const Command*>> CommandTree::find(
    const std::vector<std::string>& path) const {
  std::vector<const Command*> chain{&m_root};
  for (const std::string& word : path) {
    const Command* child = chain.back()->find_child(word);
    if (child == nullptr) return std::nullopt;
    chain.push_back(child);
  }
  return chain;
}

std::string CommandTree::command_path(const std::vector<const Command*>& chain) {
  std::string path;
  for (const Command* command : chain) {
    if (!path.empty()) path += ' ';
    path += command->name();
  }
  return path;
}

std::vector<FlagHelp> CommandTree::flags(const Command& command) const {
  std::vector<FlagHelp> flags;
  const CLI::App* app = described(command);
  if (app == nullptr) return flags;
  const auto inherited = m_inherited.find(app);
  for (const CLI::Option* option : app->get_options()) {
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
