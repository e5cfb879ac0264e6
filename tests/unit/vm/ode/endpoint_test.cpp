/*
 * Checks the endpoint helpers against a temporary state tree. DiscoverODEEndpoint reads
 * `<state>/<vm>/ode.json` and falls back to a default local WebSocket URL. ValidateVMID accepts or
 * refuses IDs with exact error texts. ChooseStateDirectory and DefaultStateDirectories decide
 * where that state is looked for.
 */
#include "vm/ode/endpoint.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tessaline::vm::ode {
namespace {

using testing::TempDir;

TEST(Endpoint, DiscoveryFromTheStateFile) {
  TempDir state;
  struct Case {
    const char* vm;
    const char* file;  // nullptr: no file
    const char* want;
  };
  // A usable "port" replaces 8765 and a non-empty "endpoint" string wins outright. An empty
  // endpoint, port 0, a negative port, text that is not JSON, or a non-string endpoint all give
  // the default. The VM ID is percent-encoded into the path, so "vm 8?#%" becomes vm%208%3F%23%25.
  const std::vector<Case> cases = {
      {"vm1", nullptr, "ws://127.0.0.1:8765/ode/vm/vm1"},
      {"vm2", R"({"port":9000})", "ws://127.0.0.1:9000/ode/vm/vm2"},
      {"vm3", R"({"endpoint":"wss://display.example/ode/vm/vm3","port":9000})",
       "wss://display.example/ode/vm/vm3"},
      {"vm4", R"({"endpoint":"","port":0})", "ws://127.0.0.1:8765/ode/vm/vm4"},
      {"vm5", R"({"port":-3})", "ws://127.0.0.1:8765/ode/vm/vm5"},
      {"vm6", "not json", "ws://127.0.0.1:8765/ode/vm/vm6"},
      {"vm7", R"({"endpoint":5})", "ws://127.0.0.1:8765/ode/vm/vm7"},
      {"vm 8?#%", nullptr, "ws://127.0.0.1:8765/ode/vm/vm%208%3F%23%25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vm);
    // Each VM gets its own subdirectory, so no case reads another case's file.
    if (c.file != nullptr) state.write(std::string(c.vm) + "/ode.json", c.file);
    EXPECT_EQ(DiscoverODEEndpoint(c.vm, state.path().string()), c.want);
  }
  // A FIFO in place of the file is not waited on.
  std::filesystem::create_directories(state.path() / "vm9");
  // Opening a FIFO for reading blocks until a writer appears, so a hang on the next line would
  // mean discovery opened it that way.
  ASSERT_EQ(::mkfifo((state / "vm9/ode.json").c_str(), 0600), 0);
  EXPECT_EQ(DiscoverODEEndpoint("vm9", state.path().string()), "ws://127.0.0.1:8765/ode/vm/vm9");
}

// Dots inside a name, quotes and angle brackets pass. Refusal is only for empty, "." or "..", any
// "/", and control bytes including NUL and 0x7f, which the error text shows escaped.
TEST(Endpoint, VMIDValidation) {
  for (const char* good : {"vm1", "my-vm_2.test", "a..b", "<b>\"q\"'"}) {
    EXPECT_TRUE(ValidateVMID(good)) << good;
  }
  struct Case {
    std::string id;
    const char* error;
  };
  // NUL is embedded through the length-taking string constructor; as a C string the ID would end
  // at "vm".
  const std::vector<Case> bad = {
      {"", "VM ID is empty"},
      {".", "invalid VM ID \".\": not a name"},
      {"..", "invalid VM ID \"..\": not a name"},
      {"/", "invalid VM ID \"/\": contains \"/\""},
      {"../../etc", "invalid VM ID \"../../etc\": contains \"/\""},
      {"vm\n1", "invalid VM ID \"vm\\n1\": contains a control character"},
      {std::string("vm\0x", 4), "invalid VM ID \"vm\\x00x\": contains a control character"},
      {"vm\x1b[2J", "invalid VM ID \"vm\\x1b[2J\": contains a control character"},
      {"vm\x7f", "invalid VM ID \"vm\\x7f\": contains a control character"},
  };
  for (const Case& c : bad) {
    auto checked = ValidateVMID(c.id);
    ASSERT_FALSE(checked) << c.id;
    EXPECT_EQ(checked.error().message(), c.error);
  }
}

// The first candidate that is an existing directory wins, skipping a missing path and a regular
// file. When none exists, the first candidate is returned. A home directory adds two paths under
// .local/share, and its trailing slash is not doubled.
TEST(Endpoint, StateDirectoryChoice) {
  TempDir root;
  std::filesystem::create_directories(root.path() / "b");
  root.write("file", "x");
  EXPECT_EQ(ChooseStateDirectory({root / "a", root / "file", root / "b"}), root / "b");
  EXPECT_EQ(ChooseStateDirectory({root / "a", root / "c"}), root / "a");
  EXPECT_EQ(DefaultStateDirectories(std::nullopt),
            (std::vector<std::string>{"/var/lib/veskor/vms", "/var/lib/tess/vms"}));
  EXPECT_EQ(DefaultStateDirectories("/home/u/"),
            (std::vector<std::string>{"/var/lib/veskor/vms", "/var/lib/tess/vms",
                                      "/home/u/.local/share/veskor/vms",
                                      "/home/u/.local/share/tessaline/vms"}));
}

}  // namespace
}  // namespace tessaline::vm::ode
