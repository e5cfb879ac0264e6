// The real readers of the report's documents, run as child processes: xmllint with the official
// XCCDF 1.2 schema, oscap, jq, html5lib and headless Chromium. A test skips (saying which tool is
// missing) only when the tool is not installed; scripts/bootstrap.sh installs them all.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaline::report::testing {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Whether `name` is installed (found in PATH); fills `why` with a message naming it when not.
bool HaveTool(const std::string& name, std::string& why);
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& stdin_data = "");

// The XCCDF 1.2 schema that openscap-common installs, when it is there.
std::optional<std::string> XCCDFSchema();

// jq with `filter` (compact output) over `json`.
ToolRun Jq(const std::string& filter, const std::string& json);

struct BrowserRun {
  bool ran = false;
  std::string dom;
  // Every line the page's console produced (script errors, blocked content).
  std::vector<std::string> console;
  // Every request that tried to leave the machine, as the proxy saw it, except the browser's own
  // housekeeping with Google's services (time, updates, accounts), which no page can cause.
  std::vector<std::string> outside_requests;
  std::string screenshot;
  std::string log;
};

// Loads `html_file` in headless Chromium with every request to the network sent to a loopback
// proxy that records it, takes a screenshot into `screenshot_file` and returns the DOM after load.
BrowserRun LoadInChromium(const std::string& html_file, const std::string& screenshot_file,
                          const std::string& scratch_dir);

}  // namespace tessaline::report::testing
