// A command of the tree: its use line, help texts, argument rule, silencing, flags and handler.
//
// How to give a command its behaviour (edit only your cmd_<group>.cpp):
//
//   Command PullCommand() {
//     auto options = std::make_shared<PullOptions>();        // the command's option variables
//     Command command{.use = "pull <image>:<tag>", .short_help = "...",
//                     .args = ArgRule::exactly(1)};
//     command.flags = [options](CLI::App& app) {             // local flags, CLI11 style
//       app.add_option("--server", options->server, "Manifest server URL")->capture_default_str();
//     };
//     command.handler = [options](const Invocation& invocation) -> util::Result<void> {
//       const config::Config& cfg = invocation.state->config;   // set by start-up
//       invocation.out << "...";                                // progress for people
//       return {};                                              // or Fail(Wrap(err, "..."))
//     };
//     return command;
//   }
//
// Option variables live in a shared_ptr captured by both lambdas, so they are filled by the parser
// before the handler runs. A flag meant for a whole sub-tree (like --json on a group) goes in
// `persistent_flags` of the group: it is registered on the group and every command below it, so
// bind it to one variable that the children's handlers read. The argument count is checked before
// start-up; the handler gets the positional arguments in `invocation.args`. A handler that ends the
// process with its own exit status calls `invocation.exit_with(status)` and returns success.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arg_rule.hpp"
#include "util/error.hpp"

namespace CLI {
class App;
}

namespace tessaline::cli {

struct ProcessState;
class CommandTree;

// What a handler is given.
struct Invocation {
  // The positional arguments, in order; words after "--" included.
  std::vector<std::string> args{};
  // How many of `args` came before a "--" on the command line; -1 when there was none.
  int args_len_at_dash = -1;
  // "tessaline workload start": the words that selected the command.
  std::string command_path{};
  // The configuration, logger and trust policy, set by start-up. Null only for commands that skip
  // start-up (version).
  const ProcessState* state = nullptr;
  // The whole tree (help and completion walk it).
  const CommandTree* tree = nullptr;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool stdout_is_terminal = false;

  // Ends the process with `status` once the handler returns success, printing nothing more.
  void exit_with(int status) const {
    if (exit_status != nullptr) *exit_status = status;
  }
  int* exit_status = nullptr;
};

using Handler = std::function<util::Result<void>(const Invocation&)>;
using FlagRegistrar = std::function<void(CLI::App&)>;

struct Command {
  // The use line: the command's name, then a sketch of its arguments ("create <manifest-id>").
  std::string use{};
  std::string short_help{};
  // Shown by help above the usage; the short help is shown when this is empty.
  std::string long_help{};
  ArgRule args = ArgRule::any();
  // On failure, do not print the "Error: ..." report / the usage text before the final line.
  bool silence_errors = false;
  bool silence_usage = false;
  // False: every word from the second argument on is an argument, even one that looks like a flag
  // ("exec web ls -la"), as if a "--" stood before it.
  bool interspersed = true;
  // Local flags, registered on this command only.
  FlagRegistrar flags{};
  // Flags registered on this command and on every command below it.
  FlagRegistrar persistent_flags{};
  // Empty for a group, which prints its help when invoked alone.
  Handler handler{};
  // Sub-commands; help lists them by name in alphabetical order.
  std::vector<Command> children{};

  // The first word of the use line.
  std::string name() const;
  bool is_group() const { return !handler; }
  const Command* find_child(std::string_view child_name) const;
};

// The error of a handler whose behaviour is not built yet: "not implemented: cas stats".
util::Result<void> NotImplemented(const Invocation& invocation);

}  // namespace tessaline::cli
