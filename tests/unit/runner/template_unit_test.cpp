// The shipped template unit as systemd itself reads it: the manager binary's test mode (as an
// unprivileged user, on a unit directory holding only that file) loads an instance of it and
// prints what it understood.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::runner {
namespace {

using tessaline::testing::TempDir;

constexpr const char* k_systemd = "/lib/systemd/systemd";

TEST(TemplateUnit, SystemdLoadsItWithTheThreeHandlersAndNoComplaint) {
  // The prerequisites are asserted first, so a missing systemd binary or missing root shows up as
  // such and not as a unit that failed to load.
  ASSERT_EQ(::access(k_systemd, X_OK), 0) << k_systemd << " is missing (scripts/bootstrap.sh)";
  ASSERT_EQ(::geteuid(), 0u) << "this test switches to an unprivileged user and needs root";
  TempDir dir;
  // The modes let user 65534, which setpriv switches to, enter the directory and read the unit
  // file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string unit =
      testing::read_file(std::string(TESSALINE_SOURCE_DIR) + "/packaging/tessaline@.service");
  ASSERT_FALSE(unit.empty());
  ASSERT_EQ(::chmod(dir.write("tessaline@.service", unit).c_str(), 0644), 0);

  util::ProcessOptions options;
  options.argv = {"/usr/bin/setpriv", "--reuid=65534",
                  "--regid=65534",    "--clear-groups",
                  k_systemd,          "--test",
                  "--system",         "--unit=tessaline@demo.service",
                  "--no-pager",       "--log-level=notice"};
  // The unit search path names the temporary directory, and console logging sends systemd's
  // messages into the captured output. PATH is fixed so the child does not depend on the caller's
  // environment.
  options.env = std::vector<std::string>{"SYSTEMD_UNIT_PATH=" + dir.path().string() + ":",
                                         "SYSTEMD_LOG_TARGET=console", "PATH=/usr/bin:/bin"};
  // The run is bounded at 120 seconds, so a hung systemd fails the test instead of stalling it.
  options.timeout = std::chrono::seconds(120);
  auto ran = util::RunProcess(options);
  ASSERT_TRUE(ran) << ran.error().message();
  // Both streams are scanned together, because the unit dump and any complaint may arrive on
  // either one.
  const std::string output = ran->stdout_data + ran->stderr_data;

  std::vector<std::string> commands;
  std::istringstream lines(output);
  bool in_unit = false;
  for (std::string line; std::getline(lines, line);) {
    // Complaints name the file: "<dir>/tessaline@.service:<line>: ...".
    EXPECT_EQ(line.find("tessaline@.service:"), std::string::npos) << line;
    // Leading tabs are stripped. On a line of only tabs, find_first_not_of returns npos and min
    // clamps it to the length, which leaves an empty body.
    const std::string body = line.substr(std::min(line.find_first_not_of('\t'), line.size()));
    // Each "-> Unit " header starts a new section. Only the demo instance's header turns
    // collection on, so fields of other units in the dump are ignored.
    if (body.starts_with("-> Unit ")) in_unit = body == "-> Unit tessaline@demo.service:";
    // 14 is the length of "Command Line: ", so only the command itself is kept.
    if (in_unit && body.starts_with("Command Line: ")) commands.push_back(body.substr(14));
    if (in_unit && body.starts_with("Type: ")) EXPECT_EQ(body, "Type: notify");
    if (in_unit && body.starts_with("NotifyAccess: ")) EXPECT_EQ(body, "NotifyAccess: all");
  }
  // The three commands come from the template with demo filled in, expected in this order: verify,
  // then run with --systemd, then cleanup.
  EXPECT_EQ(commands, (std::vector<std::string>{"/usr/bin/tessaline verify demo",
                                                "/usr/bin/tessaline run --name demo --systemd",
                                                "/usr/bin/tessaline cleanup demo"}))
      << output;
}

}  // namespace
}  // namespace tessaline::runner
