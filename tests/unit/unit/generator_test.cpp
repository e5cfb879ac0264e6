/*
 * Exercises unit::Generator directly: GenerateV2 and GenerateDesktop turn a manifest and a root
 * filesystem path into a systemd service unit in unitDir and an nspawn settings file in nspawnDir,
 * both named tessaline-<sanitized id>. Most tests build settings with testing::settings_in, so
 * files land in a TempDir and the ownership decision is a FakeDecision that records each rootfs it
 * is asked about. Refusals are checked to write nothing, write failures to name the failing step,
 * and Remove to delete both files and tolerate missing ones. Later tests cover a prepared
 * ownership decision, the environment override of the default probe, and NewGenerator's defaults.
 */
#include "unit/generator.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "generator_fixture.hpp"
#include "support/file_mode.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::unit {
namespace {

using tessaline::testing::read_file;
using tessaline::testing::TempDir;
using testing::FakeDecision;
using testing::golden_manifest;

namespace fs = std::filesystem;

using tessaline::testing::PermissionsOf;
using tessaline::testing::ScopedUmask;

// Sorted names, or an empty list when dir does not exist, so a refusal that never made the
// directory still compares as nothing written.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An entrypoint and an empty Tessaline hints object; without the hints GenerateV2 refuses, as
// RefusalsBeforeAnythingIsWritten shows.
shared::TessalineManifest small_manifest(const std::string& id) {
  shared::TessalineManifest m;
  m.ID = id;
  m.Version = "1.0";
  m.Runtime.Entrypoint = {"/bin/app"};
  m.DeploymentSpecs.Tessaline = shared::TessalineHints{};
  return m;
}

TEST(GeneratorTest, WritesBothFilesWithExactModesWhateverTheUmask) {
  // Umask 077 would clear group and other bits from default modes, so getting 0755 and 0644 shows
  // the modes are set regardless of the umask.
  ScopedUmask umask(077);
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  ASSERT_TRUE(generator.GenerateV2(small_manifest("myorg/app:1.0"), "/v/app"));

  // The id myorg/app:1.0 becomes myorg-app-1.0: both the slash and the colon turn into hyphens.
  EXPECT_EQ(generator.GetPath("myorg/app:1.0"), dir / "units/tessaline-myorg-app-1.0.service");
  EXPECT_EQ(generator.settings_path("myorg/app:1.0"),
            dir / "nspawn/tessaline-myorg-app-1.0.nspawn");
  EXPECT_EQ(PermissionsOf(dir / "units"), 0755u);
  EXPECT_EQ(PermissionsOf(dir / "nspawn"), 0755u);
  EXPECT_EQ(PermissionsOf(generator.GetPath("myorg/app:1.0")), 0644u);
  EXPECT_EQ(PermissionsOf(generator.settings_path("myorg/app:1.0")), 0644u);
  // Written beside and renamed: no temporary file stays behind.
  EXPECT_EQ(entries(dir / "units"), std::vector<std::string>{"tessaline-myorg-app-1.0.service"});
  EXPECT_EQ(entries(dir / "nspawn"), std::vector<std::string>{"tessaline-myorg-app-1.0.nspawn"});
}

TEST(GeneratorTest, IdsWithTheSameSanitizedFormShareOneUnit) {
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  auto first = small_manifest("myorg/app:1.0");
  // myorg-app-1.0 is already in sanitized form, so it maps to the same file and the second
  // generate overwrites the first.
  auto second = small_manifest("myorg-app-1.0");
  second.Version = "2.0";
  ASSERT_TRUE(generator.GenerateV2(first, "/v/first"));
  ASSERT_TRUE(generator.GenerateV2(second, "/v/second"));
  EXPECT_EQ(generator.GetPath(first.ID), generator.GetPath(second.ID));
  const std::string text = read_file(generator.GetPath(first.ID));
  // The shared unit holds the second manifest's id, version and root only.
  EXPECT_NE(text.find("Description=Tessaline Container: myorg-app-1.0 v2.0\n"), std::string::npos);
  EXPECT_NE(text.find("--directory=/v/second"), std::string::npos);
  EXPECT_EQ(entries(dir / "units").size(), 1u);
}

struct RefusalCase {
  const char* name;
  std::function<void(shared::TessalineManifest&)> change;
  std::string cause;  // after "refusing to generate unit for <id>: "
};

TEST(GeneratorTest, RefusesTextNoUnitCanCarryAndWritesNothing) {
  using M = shared::TessalineManifest;
  // Returns a reference into the optional hints; small_manifest always sets them, so the
  // dereference has a value.
  auto hints = [](M& m) -> shared::TessalineHints& { return *m.DeploymentSpecs.Tessaline; };
  const RefusalCase cases[] = {
      {"line feed in the working directory", [](M& m) { m.Runtime.Workdir = "/srv\n"; },
       R"(field "runtime.workdir" contains illegal control characters)"},
      {"id checked before version",
       [](M& m) {
         // Both fields are bad, and the message names id, so id is checked before version.
         m.ID = "a\rb";
         m.Version = "\n";
       },
       R"(field "id" contains illegal control characters)"},
      {"DEL in the version", [](M& m) { m.Version = "1\x7f"; },
       R"(field "version" contains illegal control characters)"},
      {"user", [](M& m) { m.Runtime.User = "root\n"; },
       R"(field "runtime.user" contains illegal control characters)"},
      {"env value, named by its key", [](M& m) { m.Runtime.Env["MODE"] = "a\nExecStartPre=/x"; },
       R"(env "MODE" contains illegal control characters)"},
      {"env key", [](M& m) { m.Runtime.Env["K\n"] = "v"; },
       R"(env "K\n" contains illegal control characters)"},
      {"entrypoint word by index",
       [](M& m) {
         // \x01 is a control character too; the message indexes the entrypoint word that holds it.
         m.Runtime.Entrypoint = {"/bin/sh", "-c\x01"};
       },
       R"(field "runtime.entrypoint[1]" contains illegal control characters)"},
      {"cmd word", [](M& m) { m.Runtime.Cmd = {"\x1b[31m"}; },
       R"(field "runtime.cmd[0]" contains illegal control characters)"},
      {"memory_max before memory_min",
       [&](M& m) {
         // Both are bad, and memory_max is the one named.
         hints(m).Resources.MemoryMin = "\n";
         hints(m).Resources.MemoryMax = "\n";
       },
       R"(field "resources.memory_max" contains illegal control characters)"},
      {"cpu_quota", [&](M& m) { hints(m).Resources.CPUQuota = "50%\n"; },
       R"(field "resources.cpu_quota" contains illegal control characters)"},
      {"hostname", [&](M& m) { hints(m).Network.Hostname = "h\n"; },
       R"(field "network.hostname" contains illegal control characters)"},
      {"a comment line would become a directive",
       [](M& m) { m.Security.SeccompProfile = "strict\nExecStartPre=/bin/evil"; },
       R"(field "security.seccomp_profile" contains illegal control characters)"},
      {"inaccessible path",
       [](M& m) {
         m.Security.InaccessiblePaths = {"/a", "/b\n"};
       },
       R"(field "security.inaccessible_paths[1]" contains illegal control characters)"},
      {"health-check command",
       [&](M& m) { hints(m).HealthCheck = shared::HealthCheck{.Type = "exec", .Command = "a\nb"}; },
       R"(field "health_check.command" contains illegal control characters)"},
      {"port protocol",
       [&](M& m) { hints(m).Network.Ports = {{.Container = 1, .Host = 2, .Protocol = "t\n"}}; },
       R"(field "network.ports[0].protocol" contains illegal control characters)"},
      {"writable path",
       [&](M& m) {
         hints(m).Storage.WritablePaths = {{"/d\n", "tmpfs", ""}};
       },
       R"(field "storage.writable_paths[0].path" contains illegal control characters)"},
      {"trailing backslash would join Description with the next line",
       [](M& m) { m.Version = "1.0\\"; },
       R"(field "version" ends with a backslash, which would continue the line)"},
      {"trailing backslash in a resource value",
       [&](M& m) { hints(m).Resources.MemoryMax = "1G\\\\\\"; },
       R"(field "resources.memory_max" ends with a backslash, which would continue the line)"},
      {"persistent path leading out of the data root",
       [&](M& m) {
         // Persistent paths are placed under the data root, so a .. component is refused although
         // the text has no control characters.
         hints(m).Storage.WritablePaths = {{"/../../../etc", "persistent", ""}};
       },
       R"(field "storage.writable_paths[0].path": path contains '..' component)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeDecision decision;
    Generator generator(testing::settings_in(dir, decision));
    auto m = small_manifest("myorg/app");
    c.change(m);
    auto generated = generator.GenerateV2(m, "/v/app");
    ASSERT_FALSE(generated) << c.name;
    // The id holding a carriage return appears quoted and escaped in the message; the other ids
    // appear as they are.
    const std::string shown = m.ID == "a\rb" ? R"("a\rb")" : m.ID;
    EXPECT_EQ(generated.error().message(),
              "refusing to generate unit for " + shown + ": " + c.cause)
        << c.name;
    // The error wraps a cause whose message is the reason alone, without the refusal prefix.
    ASSERT_NE(generated.error().cause(), nullptr) << c.name;
    EXPECT_EQ(generated.error().cause()->message(), c.cause) << c.name;
    // No refusal leaves a unit or settings file behind.
    EXPECT_TRUE(entries(dir / "units").empty()) << c.name;
    EXPECT_TRUE(entries(dir / "nspawn").empty()) << c.name;
  }
}

TEST(GeneratorTest, AcceptsTabsEvenBackslashesAndPersistentPathsInside) {
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  auto m = small_manifest("myorg/db");
  // A tab is not one of the refused control characters.
  m.Runtime.Workdir = "/srv\tdata";
  // Two backslashes at the end, an even count, are accepted, unlike the single one and the three
  // in the refusal cases.
  m.Version = "1.0\\\\";
  m.DeploymentSpecs.Tessaline->Storage.WritablePaths = {{"/data", "persistent", ""}};
  ASSERT_TRUE(generator.GenerateV2(m, "/v/db"));
  const std::string text = read_file(generator.GetPath(m.ID));
  // The working directory with its tab appears quoted inside the --chdir argument.
  EXPECT_NE(text.find("\"--chdir=/srv\tdata\""), std::string::npos) << text;
  // The persistent path /data binds from /var/lib/tess/data/<id>/data, with the id's slash kept as
  // a directory level rather than sanitized.
  EXPECT_NE(text.find("--bind=/var/lib/tess/data/myorg/db/data:/data"), std::string::npos) << text;
}

// systemd-nspawn does not start a container whose bind source is missing, so the generator makes
// each persistent path's host directory (0700, the container's alone) and keeps what is there.
TEST(GeneratorTest, PersistentPathsGetTheirHostDirectories) {
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  auto m = small_manifest("myorg/db");
  m.DeploymentSpecs.Tessaline->Storage.WritablePaths = {
      {"/data", "persistent", ""}, {"/tmp", "tmpfs", ""}, {"/var/lib/db", "persistent", ""}};
  const std::string host = dir / "host";
  // The same path the generator uses, shifted under dir/host as settings_in's makeDataDir does.
  const std::string root = host + "/var/lib/tess/data/myorg/db";
  // Made beforehand with 0750 and a file inside, to show an existing directory keeps its contents
  // and its mode.
  ASSERT_TRUE(util::MakeDirs(root + "/data", 0750));
  ASSERT_TRUE(util::WriteFileAtomic(root + "/data/kept", "rows", 0600));
  ASSERT_TRUE(generator.GenerateV2(m, "/v/db"));
  EXPECT_EQ(read_file(root + "/data/kept"), "rows");
  EXPECT_EQ(PermissionsOf(root + "/data"), 0750);
  // A directory the generator makes gets 0700.
  EXPECT_EQ(PermissionsOf(root + "/var/lib/db"), 0700);
  // A tmpfs path gets no host directory.
  EXPECT_FALSE(std::filesystem::exists(host + "/tmp"));

  // Something in the way is reported after the unit is written.
  auto other = small_manifest("myorg/cache");
  other.DeploymentSpecs.Tessaline->Storage.WritablePaths = {{"/data", "persistent", ""}};
  ASSERT_TRUE(util::MakeDirs(host + "/var/lib/tess/data/myorg/cache", 0700));
  // A regular file where the data directory belongs makes creating it fail.
  ASSERT_TRUE(util::WriteFileAtomic(host + "/var/lib/tess/data/myorg/cache/data", "", 0600));
  auto refused = generator.GenerateV2(other, "/v/cache");
  ASSERT_FALSE(refused);
  // The error carries the persistent data directory prefix; the unit itself was written before
  // this step.
  EXPECT_EQ(refused.error().message().rfind("failed to create persistent data directory: ", 0), 0u)
      << refused.error().message();
}

TEST(GeneratorTest, DesktopTextThatCannotBeCarriedIsRefused) {
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  const desktop::Host host = testing::host_without_devices();
  desktop::Environment env;
  env.DisplayServer = "x11";
  // The newline would start a new ExecStartPre directive if the value reached the unit as it is.
  env.X11Display = ":0\nExecStartPre=/bin/evil";
  DesktopOptions options{
      .Env = env, .Request = desktop::DesktopRequest{.Display = true}, .host = &host};
  auto generated = generator.GenerateDesktop(small_manifest("apps/x"), "/v/x", &options);
  ASSERT_FALSE(generated);
  EXPECT_EQ(
      generated.error().message(),
      R"(refusing to generate unit for apps/x: desktop variable "DISPLAY" contains illegal control characters)");

  // Only one of the two parts: no desktop output at all.
  options.Request.reset();
  // With no desktop request the environment is not used, so the bad DISPLAY is not checked and
  // generate succeeds.
  ASSERT_TRUE(generator.GenerateDesktop(small_manifest("apps/x"), "/v/x", &options));
  EXPECT_EQ(read_file(generator.GetPath("apps/x")).find("Desktop"), std::string::npos);
}

TEST(GeneratorTest, RefusalsBeforeAnythingIsWritten) {
  TempDir dir;
  FakeDecision decision;
  GeneratorSettings settings = testing::settings_in(dir, decision);

  auto no_hints = small_manifest("a");
  // Without hints the refusal has no "refusing to generate unit" prefix.
  no_hints.DeploymentSpecs.Tessaline.reset();
  auto refused = Generator(settings).GenerateV2(no_hints, "/v/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no tessaline deployment hints in manifest");

  auto seccomp = small_manifest("a");
  seccomp.Security.SeccompProfile = "strict";
  settings.enableSeccomp = false;
  // Seccomp disabled on a node of the default type, production per the message, refuses a manifest
  // that names a profile.
  refused = Generator(settings).GenerateV2(seccomp, "/v/a");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "refusing to generate unit for a: manifest requires seccomp profile \"strict\" but "
            "seccomp emission is disabled on a production node");
  settings.nodeType = "development";
  // A development node accepts the same manifest while seccomp emission is still off.
  EXPECT_TRUE(Generator(settings).GenerateV2(seccomp, "/v/a"));

  // An answer other than those the generator knows is an error; map and chown are the ones
  // accepted in these tests.
  decision.answer = "maybe";
  settings.decideOwnership = decision.decision();
  refused = Generator(settings).GenerateV2(small_manifest("b"), "/v/b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "failed to decide root filesystem ownership: unexpected answer \"maybe\"");
}

TEST(GeneratorTest, WriteFailuresNameTheStepAndKeepTheUnitWhenOnlyTheSettingsFail) {
  TempDir dir;
  FakeDecision decision;
  GeneratorSettings settings = testing::settings_in(dir, decision);
  // A regular file named blocker makes any mkdir at or below it fail with "not a directory".
  dir.write("blocker", "x");
  settings.unitDir = dir / "blocker/units";
  auto failed = Generator(settings).GenerateV2(small_manifest("a"), "/v/a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to create unit directory: mkdir " + (dir / "blocker") + ": not a directory");

  settings.unitDir = dir / "units";
  // nspawnDir is the file itself, so the unit step succeeds and the settings step fails.
  settings.nspawnDir = dir / "blocker";
  Generator generator(settings);
  failed = generator.GenerateV2(small_manifest("a"), "/v/a");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to generate nspawn config: failed to create nspawn directory: mkdir " +
                (dir / "blocker") + ": not a directory");
  // The unit written before the settings failure is kept.
  EXPECT_TRUE(fs::exists(generator.GetPath("a")));

  // A non-empty directory where the unit file goes lets the directory step pass and makes the file
  // write fail.
  fs::create_directories(dir / "units/tessaline-b.service/inside");
  failed = generator.GenerateV2(small_manifest("b"), "/v/b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("failed to write unit file: ", 0), 0u)
      << failed.error().message();
}

TEST(GeneratorTest, RemoveDeletesBothFilesAndToleratesMissingOnes) {
  TempDir dir;
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));
  ASSERT_TRUE(generator.GenerateV2(small_manifest("myorg/app:1.0"), "/v/app"));
  ASSERT_TRUE(generator.Remove("myorg/app:1.0"));
  EXPECT_TRUE(entries(dir / "units").empty());
  EXPECT_TRUE(entries(dir / "nspawn").empty());
  // A second Remove finds nothing and still succeeds.
  EXPECT_TRUE(generator.Remove("myorg/app:1.0"));  // already gone

  // Only the unit file is gone: the settings file is still removed.
  ASSERT_TRUE(generator.GenerateV2(small_manifest("b"), "/v/b"));
  fs::remove(generator.GetPath("b"));
  EXPECT_TRUE(generator.Remove("b"));
  EXPECT_FALSE(fs::exists(generator.settings_path("b")));

  fs::create_directories(dir / "units/tessaline-c.service/inside");
  // A non-empty directory in the unit file's place cannot be removed and is reported as a
  // directory.
  auto failed = generator.Remove("c");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to remove unit file: remove " + generator.GetPath("c") + ": is a directory");

  // The length 10 keeps the embedded NUL and the rest; built from the literal alone the string
  // would stop at the NUL.
  failed = generator.Remove(std::string("d\0.service", 10));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "failed to remove unit file: manifest ID contains a NUL character");
}

// A prepared decision is asked once, on a thread of its own, and taken by the next generate for
// the same root; another root is asked anew; a manifest that needs no answer asks nothing.
TEST(GeneratorTest, PreparedOwnershipDecisionIsAskedOnceAlongside) {
  TempDir dir;
  FakeDecision decision;
  std::vector<std::thread::id> threads;
  GeneratorSettings settings = testing::settings_in(dir, decision);
  const OwnershipDecision recording = decision.decision();
  // Wraps the recording decision to note which thread calls it.
  settings.decideOwnership = [&](const std::string& rootfs) {
    threads.push_back(std::this_thread::get_id());
    return recording(rootfs);
  };
  // chown, so the unit text shows which answer the generate used.
  decision.answer = "chown";
  Generator generator(settings);
  const auto m = small_manifest("a");

  // Starts the decision for /v/a ahead of the generate.
  generator.prepare_ownership_decision(m, "/v/a");
  ASSERT_TRUE(generator.GenerateV2(m, "/v/a"));
  // One call only: the generate took the prepared result instead of asking again.
  EXPECT_EQ(decision.calls, std::vector<std::string>{"/v/a"});
  ASSERT_EQ(threads.size(), 1u);
  // The prepared decision ran on a thread other than the test's.
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_NE(read_file(generator.GetPath("a")).find("--private-users-ownership=chown"),
            std::string::npos);
  // Taken once: the next generate asks again.
  ASSERT_TRUE(generator.GenerateV2(m, "/v/a"));
  EXPECT_EQ(decision.calls, (std::vector<std::string>{"/v/a", "/v/a"}));

  decision.calls.clear();
  // Prepared for another root: generate for /v/a does not take it and asks anew, and the test
  // expects the prepared call recorded first.
  generator.prepare_ownership_decision(m, "/v/other");
  ASSERT_TRUE(generator.GenerateV2(m, "/v/a"));
  EXPECT_EQ(decision.calls, (std::vector<std::string>{"/v/other", "/v/a"}));

  decision.calls.clear();
  auto shared_uid = small_manifest("b");
  // With SHARED_UID set to yes no ownership answer is needed, so neither prepare nor generate
  // asks.
  shared_uid.Runtime.Env["SHARED_UID"] = "yes";
  generator.prepare_ownership_decision(shared_uid, "/v/b");
  ASSERT_TRUE(generator.GenerateV2(shared_uid, "/v/b"));
  EXPECT_TRUE(decision.calls.empty());
}

// The default decision is the process-wide probe; its operator override answers without running
// a probe container.
TEST(GeneratorTest, DefaultDecisionIsTheProbeWithItsOverride) {
  const char* old = std::getenv("TESSALINE_USERNS_OWNERSHIP");
  // The variable is saved here and restored after the loop, since setenv changes it for the whole
  // process.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* answer : {"chown", "map"}) {
    ::setenv("TESSALINE_USERNS_OWNERSHIP", (std::string(" ") + answer + " ").c_str(), 1);
    TempDir dir;
    // No decideOwnership is set, so the generator falls back to the default decision, which the
    // variable answers.
    GeneratorSettings settings;
    settings.unitDir = dir / "units";
    settings.nspawnDir = dir / "nspawn";
    Generator generator(settings);
    auto m = small_manifest("a");
    // ReadOnly makes ProtectSystem=strict possible, so its presence can be compared per answer.
    m.DeploymentSpecs.Tessaline->NspawnOptions.ReadOnly = true;
    ASSERT_TRUE(generator.GenerateV2(m, dir / "rootfs"));
    const std::string text = read_file(generator.GetPath("a"));
    EXPECT_NE(text.find(std::string("--private-users-ownership=") + answer), std::string::npos)
        << text;
    // ProtectSystem=strict appears with map and is absent with chown.
    EXPECT_EQ(text.find("ProtectSystem=strict") != std::string::npos, std::string(answer) == "map");
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  if (saved) {
    ::setenv("TESSALINE_USERNS_OWNERSHIP", saved->c_str(), 1);
  } else {
    ::unsetenv("TESSALINE_USERNS_OWNERSHIP");
  }
}

TEST(GeneratorTest, NewGeneratorHasTheNodeDefaults) {
  // NewGenerator fills the node defaults around the given unit directory.
  Generator generator = NewGenerator("/etc/systemd/system");
  const GeneratorSettings& s = generator.settings();
  EXPECT_EQ(s.unitDir, "/etc/systemd/system");
  EXPECT_EQ(s.nodeType, "production");
  EXPECT_EQ(s.landlockEnforce, "strict");
  EXPECT_TRUE(s.enableSeccomp);
  EXPECT_EQ(s.nspawnDir, "/etc/systemd/nspawn");
  EXPECT_EQ(s.networkLibPath, "/opt/tessaline/lib/network.sh");
  EXPECT_EQ(s.landlockWrapPath, "/usr/bin/tessaline");
  EXPECT_EQ(generator.GetPath("myorg/app:1.0"),
            "/etc/systemd/system/tessaline-myorg-app-1.0.service");
}

}  // namespace
}  // namespace tessaline::unit
