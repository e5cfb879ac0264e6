/*
 * Defines the `landlock` group. `apply` resolves a policy from --policy or --instance, installs it
 * on the current thread and, if a target is given, replaces the process with that target. `verify`
 * resolves the policy and prints a JSON summary without applying it, and `abi` prints the kernel's
 * Landlock ABI version. Both apply and verify register their flags through add_policy_flags and
 * resolve through resolveLandlockPolicy. In apply the order matters: resolve, restrict, report,
 * then exec, so the new program inherits the restriction.
 */
#include "cli/cmd_landlock.hpp"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "landlock/apply.hpp"
#include "landlock/policy_resolution.hpp"
#include "landlock/syscalls.hpp"
#include "util/json_output.hpp"
#include "util/process.hpp"
#include "util/quote.hpp"

// The process environment, handed unchanged to execve so the target sees the same variables.
extern char** environ;

namespace tessaline::cli {
namespace {

// `exec` holds the --exec words. In run_apply, positional arguments take precedence over it
// whenever any are given.
struct LandlockOptions {
  std::string instance;
  std::string policy;
  bool quiet = false;
  std::vector<std::string> exec;
};

void add_policy_flags(CLI::App& app, LandlockOptions& options) {
  app.add_option("--instance", options.instance, "container instance name (for policy resolution)");
  app.add_option("--policy", options.policy,
                 "explicit path to policy JSON (overrides --instance lookup)");
  app.add_flag("-q,--quiet", options.quiet, "suppress informational output");
}

util::Result<landlock::ResolvedPolicy> resolve(const LandlockOptions& options) {
  return landlock::resolveLandlockPolicy(options.policy, options.instance);
}

// Replaces this process with `argv`, the program found on the search path, in the current
// environment. Returns only on failure.
util::Result<void> exec_target(const std::vector<std::string>& argv, const Invocation& invocation) {
  // The program is looked up on the search path first, because execve itself does not search PATH.
  auto path = util::LookPath(argv.front());
  if (!path) return util::Fail(util::Wrap(path.error(), "landlock exec"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // execve takes a char* array. The strings stay alive in `argv` until execve either replaces the
  // process or returns.
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  // Flushed first because a successful execve discards this process's stream buffers, and anything
  // not yet written would be lost.
  invocation.out.flush();
  invocation.err.flush();
  ::execve(path->c_str(), args.data(), environ);
  // Reached only when execve has failed; errno still holds the cause, because nothing else has run
  // since.
  return util::Fail(util::Wrap(util::SysError("exec", *path, errno), "landlock exec"));
}

util::Result<void> run_apply(const LandlockOptions& options, const Invocation& invocation) {
  TRY_ASSIGN(landlock::ResolvedPolicy resolved, resolve(options));
  const landlock::Policy& policy = resolved.policy;
  if (!options.quiet) {
    invocation.err << fmt::format(
        "tessaline landlock: loaded policy {} from {} ({} rules, {} handled_access_fs bits)\n",
        util::Quote(policy.policy_id), resolved.source, policy.ruleset.rules.size(),
        policy.ruleset.handled_access_fs.size());
  }
  // The restriction lands on this thread; the exec below happens on the same thread, so the
  // target inherits it.
  auto applied = landlock::Apply(policy);
  if (!applied) return util::Fail(util::Wrap(applied.error(), "landlock apply"));
  // Quiet or not, a target that will run without the restriction it asked for is said so: the
  // line lands in the unit's journal, where the operator who chose the template looks.
  if (applied->Degraded) {
    invocation.err << "tessaline landlock: DEGRADED — " << applied->DegradeReason << "\n";
  } else if (!options.quiet) {
    invocation.err << fmt::format(
        "tessaline landlock: restricted thread; ABI={} rules_installed={} rules_skipped={}\n",
        applied->ABI, applied->RulesInstalled, applied->RulesSkipped);
  }
  // Positional words win over --exec. For example, `apply --exec /bin/a -- /bin/b` runs /bin/b.
  const std::vector<std::string>& target = invocation.args.empty() ? options.exec : invocation.args;
  if (target.empty()) return {};  // the restriction stays on this process
  return exec_target(target, invocation);
}

util::Result<void> run_verify(const LandlockOptions& options, const Invocation& invocation) {
  TRY_ASSIGN(landlock::ResolvedPolicy resolved, resolve(options));
  const landlock::Policy& policy = resolved.policy;
  nlohmann::json summary = {
      {"handled_access_fs", policy.ruleset.handled_access_fs},
      {"handled_access_net", nullptr},
      {"kernel_abi", landlock::ABIVersion()},
      {"policy_id", policy.policy_id},
      {"rules", policy.ruleset.rules.size()},
      {"source", resolved.source},
      {"version", policy.version},
  };
  // When the policy has no network access set, the key stays null rather than being omitted, so
  // the summary always has the same keys.
  if (policy.ruleset.handled_access_net) {
    summary["handled_access_net"] = *policy.ruleset.handled_access_net;
  }
  invocation.out << util::ToIndentedJSON(summary, /*escape_html=*/false) << "\n";
  return {};
}

Command apply_command() {
  auto options = std::make_shared<LandlockOptions>();
  Command command{
      .use = "apply [-- ARGV...]",
      .short_help = "Install the Landlock ruleset for the current process, then exec ARGV",
      .args = ArgRule::any()};
  command.flags = [options](CLI::App& app) {
    add_policy_flags(app, *options);
    // Values are split on commas, with one value per occurrence, and all occurrences are kept:
    // `--exec a,b --exec c` gives [a, b, c].
    app.add_option("--exec", options->exec,
                   "argv to exec after restrict_self (first element is the program)")
        ->delimiter(',')
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  command.handler = [options](const Invocation& invocation) {
    return run_apply(*options, invocation);
  };
  return command;
}

Command verify_command() {
  auto options = std::make_shared<LandlockOptions>();
  Command command{.use = "verify",
                  .short_help = "Parse + validate policy JSON without calling kernel syscalls",
                  .args = ArgRule::any()};
  command.flags = [options](CLI::App& app) { add_policy_flags(app, *options); };
  command.handler = [options](const Invocation& invocation) {
    return run_verify(*options, invocation);
  };
  return command;
}

Command abi_command() {
  Command command{.use = "abi",
                  .short_help = "Print the running kernel's Landlock ABI version (0 = unsupported)",
                  .args = ArgRule::any()};
  command.handler = [](const Invocation& invocation) -> util::Result<void> {
    invocation.out << landlock::ABIVersion() << "\n";
    return {};
  };
  return command;
}

}  // namespace

Command LandlockCommand() {
  Command group{.use = "landlock", .short_help = "Apply / verify Landlock LSM policies"};
  group.children = {apply_command(), verify_command(), abi_command()};
  return group;
}

}  // namespace tessaline::cli
