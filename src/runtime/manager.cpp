#include "runtime/manager.hpp"

#include <iostream>
#include <mutex>

#include "runtime/pm_qos.hpp"
#include "runtime/unit_name.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/quote.hpp"
#include "util/sha256.hpp"
#include "util/strings.hpp"

namespace tessaline::runtime {
namespace {

// Unit files and markers are small; anything larger is not read whole.
constexpr size_t k_max_unit_size = size_t{16} << 20;
constexpr size_t k_max_marker_size = 4096;

struct Run {
  std::string output;
  std::optional<util::Error> failure;
};

// Runs a program to completion. `combined`: standard error joins standard output in `output`;
// otherwise standard error is collected and dropped.
Run run(std::vector<std::string> argv, bool combined) {
  util::ProcessOptions options;
  options.argv = std::move(argv);
  options.merge_stderr = combined;
  Run result;
  auto finished = util::RunProcess(options);
  if (!finished) {
    result.failure = std::move(finished).error();
    return result;
  }
  result.output = std::move(finished->stdout_data);
  result.failure = util::ExitError(*finished);
  return result;
}

// The child's output in an error message, without the line break it ends with.
std::string output_text(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

util::Error with_output(std::string_view context, const Run& result) {
  return util::WrapAs(
      *result.failure,
      fmt::format("{}: {}: {}", context, output_text(result.output), result.failure->message()));
}

// A manifest ID cannot reach a file name or a command line with a NUL in it.
util::Result<std::string> unit_name_of(const std::string& manifest_id) {
  if (manifest_id.find('\0') != std::string::npos) {
    return util::Failf("invalid manifest ID {}: contains a NUL byte", util::Quote(manifest_id));
  }
  return UnitName(manifest_id);
}

}  // namespace

Manager::Manager(ManagerOptions options) : m_options(std::move(options)) {}

Manager NewManager() { return Manager(); }

util::Result<void> Manager::daemon_reload() {
  Run result = run({m_options.systemctlPath, "daemon-reload"}, true);
  if (result.failure) return util::Fail(with_output("daemon-reload failed", result));
  return {};
}

void Manager::record_hash(const std::string& unitName, const std::string& hash) {
  std::unique_lock lock(m_hashMu);
  m_unitHashes[unitName] = hash;
}

util::Result<void> Manager::smart_daemon_reload(const std::string& unitName) {
  auto content = util::ReadFile(m_options.unitDir + "/" + unitName, k_max_unit_size);
  // Without a readable unit file there is nothing to compare: let systemd look for itself.
  if (!content) return daemon_reload();
  const std::string hash = util::Sha256Hex(*content);

  {
    std::shared_lock lock(m_hashMu);
    auto known = m_unitHashes.find(unitName);
    if (known != m_unitHashes.end() && known->second == hash) return {};
  }

  const std::string marker = m_options.reloadDir + "/" + unitName + ".hash";
  if (auto recorded = util::ReadFile(marker, k_max_marker_size);
      recorded && util::TrimSpace(*recorded) == hash) {
    record_hash(unitName, hash);
    return {};
  }

  TRY(daemon_reload());
  record_hash(unitName, hash);
  // Best effort: without the marker the next invocation reloads once more.
  if (util::MakeDirs(m_options.reloadDir, 0755)) {
    (void)util::WriteFileAtomic(marker, hash, 0644);
  }
  return {};
}

util::Result<void> Manager::Start(const std::string& manifestID) {
  TRY_ASSIGN(const std::string unit, unit_name_of(manifestID));
  // Held until this function returns, on every path.
  PmQosRequest latency;
  if (m_options.pmQosEnabled) latency = PmQosRequest::acquire(m_options.pmQosDevice);

  TRY_WRAP(smart_daemon_reload(unit), "failed to reload systemd");
  Run result = run({m_options.systemctlPath, "start", unit}, true);
  if (result.failure) {
    return util::Fail(with_journal_tail(with_output("failed to start container", result), unit));
  }
  return {};
}

util::Error Manager::with_journal_tail(util::Error failure, const std::string& unit) {
  // systemctl only points at the journal; the reason (systemd-nspawn refusing the tree, the
  // payload's last words) is there. Each line is escaped on its own, so no entry can pass for
  // a line of this program's.
  Run journal = run({m_options.journalctlPath, "-u", unit, "--no-pager", "-q", "-o", "cat", "-n",
                     std::to_string(k_journal_tail_lines)},
                    false);
  if (journal.failure) return failure;
  std::vector<std::string> lines;
  size_t start = 0;
  const std::string& text = journal.output;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (!util::TrimSpace(line).empty()) lines.push_back("  " + util::EscapeLine(line));
    start = end + 1;
  }
  if (lines.empty()) return failure;
  // journalctl -n counts entries; an entry of several lines is cut to the last ones here.
  if (lines.size() > k_journal_tail_lines) {
    lines.erase(lines.begin(), lines.end() - static_cast<long>(k_journal_tail_lines));
  }
  std::string message = failure.message() + "\nLast lines of the journal of " + unit + ":";
  for (const std::string& line : lines) message += "\n" + line;
  return util::WrapAs(std::move(failure), std::move(message));
}

util::Result<void> Manager::Stop(const std::string& manifestID) {
  TRY_ASSIGN(const std::string unit, unit_name_of(manifestID));
  Run result = run({m_options.systemctlPath, "stop", unit}, true);
  if (result.failure) return util::Fail(with_output("failed to stop container", result));
  return {};
}

util::Result<void> Manager::Restart(const std::string& manifestID) {
  TRY_ASSIGN(const std::string unit, unit_name_of(manifestID));
  TRY_WRAP(daemon_reload(), "failed to reload systemd");
  Run result = run({m_options.systemctlPath, "restart", unit}, true);
  if (result.failure) return util::Fail(with_output("failed to restart container", result));
  return {};
}

StatusResult Manager::Status(const std::string& manifestID) {
  auto unit = unit_name_of(manifestID);
  if (!unit) return {{}, std::move(unit).error()};
  Run result = run({m_options.systemctlPath, "status", *unit, "--no-pager"}, true);
  return {std::move(result.output), std::move(result.failure)};
}

bool Manager::IsRunning(const std::string& manifestID) {
  auto unit = unit_name_of(manifestID);
  if (!unit) return false;
  Run result = run({m_options.systemctlPath, "is-active", *unit}, false);
  return !result.failure && util::TrimSpace(result.output) == "active";
}

util::Result<void> Manager::Logs(const std::string& manifestID, int lines, bool follow) {
  TRY_ASSIGN(const std::string unit, unit_name_of(manifestID));
  std::vector<std::string> argv{m_options.journalctlPath, "-u", unit, "--no-pager"};
  if (lines > 0) {
    argv.push_back("-n");
    argv.push_back(std::to_string(lines));
  }
  if (follow) argv.push_back("-f");

  if (follow) {
    util::ProcessOptions options;
    options.argv = std::move(argv);
    options.capture_stdout = false;
    options.capture_stderr = false;
    TRY_ASSIGN(util::ProcessResult finished, util::RunProcess(options));
    if (auto failure = util::ExitError(finished)) return util::Fail(std::move(*failure));
    return {};
  }

  Run result = run(std::move(argv), true);
  if (result.failure) return util::Fail(util::Wrap(*result.failure, "failed to get logs"));
  std::ostream& out = m_options.output != nullptr ? *m_options.output : std::cout;
  out << result.output << '\n';
  out.flush();
  return {};
}

util::Result<std::vector<ContainerInfo>> Manager::ListContainers() {
  Run result = run(
      {m_options.systemctlPath, "list-units", "tessaline-*", "--all", "--no-pager", "--no-legend"},
      false);
  if (result.failure) return std::vector<ContainerInfo>{};
  return ParseListUnits(result.output);
}

}  // namespace tessaline::runtime
