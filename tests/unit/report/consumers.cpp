/*
 * Runs external tools as child processes for the report tests and collects what they print.
 * RunTool is the single path: it runs argv with optional stdin under a 120 s limit, and a process
 * that cannot be run at all becomes exit code -1 with the error text in err. LoadInChromium builds
 * on RunTool. It starts a recording proxy, sends all of headless Chromium's traffic to it, then
 * splits the output into the DOM, console lines and the requests that left the machine, leaving
 * out the browser's own housekeeping hosts.
 */
#include "consumers.hpp"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/proxy_standin.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::report::testing {

bool HaveTool(const std::string& name, std::string& why) {
  // why is written only when the lookup fails and is left untouched on success.
  if (util::LookPath(name)) return true;
  why = name + " is not installed (scripts/bootstrap.sh installs it)";
  return false;
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdin_data) {
  auto result = util::RunProcess(util::ProcessOptions{
      .argv = argv, .stdin_data = stdin_data, .timeout = std::chrono::seconds(120)});
  if (!result) return ToolRun{-1, "", result.error().message()};
  return ToolRun{result->exit_code, result->stdout_data, result->stderr_data};
}

std::optional<std::string> XCCDFSchema() {
  // The path is returned only when a file exists at this fixed location, which lets callers skip
  // schema checks when it does not.
  const std::string path = "/usr/share/openscap/schemas/xccdf/1.2/xccdf_1.2.xsd";
  if (std::filesystem::exists(path)) return path;
  return std::nullopt;
}

ToolRun Jq(const std::string& filter, const std::string& json) {
  return RunTool({"jq", "-c", filter}, json);
}

namespace {

// "host:443" of a CONNECT or "http://host/path".
bool browser_housekeeping(const std::string& target) {
  std::string host = target;
  if (const size_t scheme = host.find("://"); scheme != std::string::npos)
    host = host.substr(scheme + 3);
  host = host.substr(0, host.find_first_of(":/"));
  const auto ends_with = [&](std::string_view suffix) {
    return host.size() >= suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".google.com") || ends_with(".googleapis.com") || ends_with(".gvt1.com");
}

}  // namespace

BrowserRun LoadInChromium(const std::string& html_file, const std::string& screenshot_file,
                          const std::string& scratch_dir) {
  tessaline::testing::ProxyStandIn proxy;
  std::vector<std::string> argv = {
      "chromium",
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + scratch_dir + "/chromium-profile",
      // Everything that would go to the network, loopback included, goes to the recording proxy.
      "--proxy-server=" + proxy.url(),
      "--proxy-bypass-list=<-loopback>",
      "--enable-logging=stderr",
      "--v=0",
      "--window-size=1280,2400",
      "--screenshot=" + screenshot_file,
      "--dump-dom",
      "file://" + html_file,
  };
  // Chromium will not start as root without --no-sandbox, so the flag is inserted right after the
  // program name when the effective user is root.
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  const ToolRun run = RunTool(argv);
  BrowserRun out;
  // ran is true only for exit code 0; the DOM comes from stdout because of --dump-dom.
  out.ran = run.exit_code == 0;
  out.dom = run.out;
  out.log = run.err;
  std::istringstream lines(run.err);
  // Page console output reaches stderr through --enable-logging=stderr and is recognized by the
  // ":CONSOLE" marker in each line.
  for (std::string line; std::getline(lines, line);) {
    if (line.find(":CONSOLE") != std::string::npos) out.console.push_back(line);
  }
  for (const auto& request : proxy.requests()) {
    if (!browser_housekeeping(request.target))
      out.outside_requests.push_back(request.method + " " + request.target);
  }
  // The screenshot file is read whether or not the run succeeded.
  out.screenshot = tessaline::testing::read_file(screenshot_file);
  return out;
}

}  // namespace tessaline::report::testing
