// Deployment hints: what the packer writes for the node's container unit, read back from the
// written manifest and turned into a unit by the node's own generator.
#include <gtest/gtest.h>

#include <filesystem>

#include "pack/packer.hpp"
#include "pack_fixture.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"
#include "util/fs.hpp"

namespace tessaline::pack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Gives each test a fresh temporary directory holding the sample tree, plus default pack options
// that point at it; tests change m_options.hints and then call pack().
class HintsTest : public ::testing::Test {
 protected:
  HintsTest() {
    make_sample_tree(m_dir / "src", m_dir / "elsewhere");
    m_options = sample_options(m_dir / "src", m_dir / "out");
  }

  // Packs with the current options and reads back the manifest that was written. On failure it
  // marks the test failed and returns a default manifest, so the caller's later assertions fail on
  // an empty record.
  shared::TessalineManifest pack() {
    auto summary = Pack(m_options);
    EXPECT_TRUE(summary) << summary.error().message();
    return summary ? read_manifest(summary->manifest_path) : shared::TessalineManifest{};
  }

  TempDir m_dir;
  PackOptions m_options;
};

TEST_F(HintsTest, NoneUnlessAskedFor) {
  // With default options no Tessaline hints record is written, and the raw file still shows
  // deployment_specs as an empty object rather than leaving it out.
  EXPECT_FALSE(pack().DeploymentSpecs.Tessaline.has_value());
  const std::string raw = util::ReadFile(m_dir / "out/v2/public/sample-v1/latest.json").value();
  EXPECT_NE(raw.find("\"deployment_specs\":{}"), std::string::npos) << raw;

  // Setting write alone makes the record appear, and with nothing else set it equals a
  // default-constructed TessalineHints.
  m_options.hints.write = true;
  const shared::TessalineManifest m = pack();
  ASSERT_TRUE(m.DeploymentSpecs.Tessaline.has_value());
  EXPECT_EQ(*m.DeploymentSpecs.Tessaline, shared::TessalineHints{})
      << "asked for, with nothing set";
}

TEST_F(HintsTest, EveryOptionReachesItsMember) {
  HintOptions& h = m_options.hints;
  h.private_network = true;
  h.read_only = true;
  h.no_new_privileges = true;
  h.restart_policy = "Never";
  h.restart_sec = 3;
  h.memory_min = "16M";
  h.memory_max = "64M";
  h.cpu_quota = "50%";
  h.tasks_max = 32;
  h.hostname = "ticker";
  // Ports are host:container with an optional /tcp or /udp suffix, tcp by default; a lone number
  // is used for both sides, so "53/udp" maps 53 to 53.
  h.ports = {"8080:80", "53/udp", "9000:9001/tcp"};
  h.tmpfs = {"/tmp", "/run"};
  const shared::TessalineManifest m = pack();
  ASSERT_TRUE(m.DeploymentSpecs.Tessaline.has_value());
  const shared::TessalineHints& got = *m.DeploymentSpecs.Tessaline;
  EXPECT_TRUE(got.NspawnOptions.PrivateNetwork);
  EXPECT_TRUE(got.NspawnOptions.ReadOnly);
  EXPECT_TRUE(got.NspawnOptions.NoNewPrivileges);
  EXPECT_EQ(got.RestartPolicy, "Never") << "written as given; the node reads it in any case";
  EXPECT_EQ(got.RestartSec, 3);
  // ResourceHints takes memory minimum, memory maximum, CPU quota and task limit, in that order.
  EXPECT_EQ(got.Resources, (shared::ResourceHints{"16M", "64M", "50%", 32}));
  EXPECT_EQ(got.Network.Hostname, "ticker");
  // Each PortSpec puts the container port before the host port, so "9000:9001/tcp" becomes 9001
  // then 9000; the first field stays empty.
  EXPECT_EQ(got.Network.Ports,
            (std::vector<shared::PortSpec>{
                {"", 80, 8080, "tcp"}, {"", 53, 53, "udp"}, {"", 9001, 9000, "tcp"}}));
  // Each tmpfs path becomes a writable path of type tmpfs, with its third field empty.
  EXPECT_EQ(got.Storage.WritablePaths,
            (std::vector<shared::WritablePath>{{"/tmp", "tmpfs", ""}, {"/run", "tmpfs", ""}}));
  // No option sets a health check, so it stays absent.
  EXPECT_FALSE(got.HealthCheck.has_value());
}

// The node's generator writes a unit from what the packer wrote: a long-running payload on a
// private network, never restarted, with a tmpfs.
TEST_F(HintsTest, TheNodeWritesAUnitFromThem) {
  // The command text has spaces and a semicolon, and the generated unit must keep it as one quoted
  // argument, as the expected lines below show.
  m_options.entrypoint = {"/bin/sh", "-c", "while :; do echo tick; sleep 1; done"};
  m_options.hints.private_network = true;
  // Lower-case "never" is accepted, and the expected line Restart=no shows how the generator
  // writes it.
  m_options.hints.restart_policy = "never";
  m_options.hints.tmpfs = {"/tmp"};
  const shared::TessalineManifest m = pack();

  unit::GeneratorSettings settings;
  settings.unitDir = m_dir / "units";
  settings.nspawnDir = m_dir / "nspawn";
  // Answers "chown" for every path the generator asks about.
  settings.decideOwnership = [](const std::string&) -> util::Result<std::string> {
    return std::string("chown");
  };
  unit::Generator generator(settings);
  // GenerateV2 takes the manifest and the instance directory and writes a unit and a settings file
  // into the directories set above; GetPath and settings_path find them by manifest ID.
  auto generated = generator.GenerateV2(m, "/var/lib/tess/instances/sample-v1");
  ASSERT_TRUE(generated) << generated.error().message();
  const std::string text = util::ReadFile(generator.GetPath(m.ID)).value();
  // Each expected line includes its indent and trailing backslash, so each check also pins the
  // text as a continued nspawn argument line.
  for (const char* line : {"Restart=no\n", "    --private-network \\\n", "    --tmpfs=/tmp \\\n",
                           "    \"while :; do echo tick; sleep 1; done\"\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find("tessbr0"), std::string::npos) << "no bridge for a private network";
  // The settings file repeats the hints in nspawn form: tmpfs becomes TemporaryFileSystem and the
  // private network becomes Private=yes, and each section ends with a blank line.
  EXPECT_EQ(util::ReadFile(generator.settings_path(m.ID)).value(),
            "[Exec]\nBoot=no\nNotifyReady=no\n\n[Files]\nTemporaryFileSystem=/tmp\n\n"
            "[Network]\nPrivate=yes\n\n");
}

// Each case changes one hint on otherwise valid options. Pack must fail with exactly the given
// message, and the v2 output tree must not be created.
TEST(HintOptionsTest, BadHintsAreRefusedAndNoManifestIsWritten) {
  struct Case {
    const char* label;
    void (*change)(HintOptions&);
    std::string error;
  };
  // Port checks name the part that failed. Text before a colon is the host port and text after it
  // is the container port, so "80:" fails on an empty container port, while "80x" and "web" fail
  // as host ports because a lone value is read as the host port. The last two cases get past
  // option checks and are caught by the manifest check.
  const Case cases[] = {
      {"unknown restart policy", [](HintOptions& h) { h.restart_policy = "alway"; },
       R"(--restart-policy must be no, never, always or on-failure: "alway")"},
      {"negative restart delay", [](HintOptions& h) { h.restart_sec = -5; },
       "--restart-sec must not be negative: -5"},
      {"negative task limit", [](HintOptions& h) { h.tasks_max = -1; },
       "--tasks-max must not be negative: -1"},
      {"port 0", [](HintOptions& h) { h.ports = {"0:80"}; },
       R"(invalid --port "0:80": host port "0" is not a number from 1 to 65535)"},
      {"port too big", [](HintOptions& h) { h.ports = {"8080:65536"}; },
       R"(invalid --port "8080:65536": container port "65536" is not a number from 1 to 65535)"},
      {"port not a number", [](HintOptions& h) { h.ports = {"web"}; },
       R"(invalid --port "web": host port "web" is not a number from 1 to 65535)"},
      {"port with trailing text", [](HintOptions& h) { h.ports = {"80x"}; },
       R"(invalid --port "80x": host port "80x" is not a number from 1 to 65535)"},
      {"no container port", [](HintOptions& h) { h.ports = {"80:"}; },
       R"(invalid --port "80:": container port "" is not a number from 1 to 65535)"},
      {"unknown protocol", [](HintOptions& h) { h.ports = {"80/sctp"}; },
       R"(invalid --port "80/sctp": the protocol must be tcp or udp)"},
      {"relative tmpfs", [](HintOptions& h) { h.tmpfs = {"tmp"}; },
       R"(--tmpfs needs an absolute path: "tmp")"},
      // Text that would start a directive of its own in the unit.
      {"line feed in the host name", [](HintOptions& h) { h.hostname = "a\nExecStartPre=/x"; },
       "the packed manifest would not be accepted: manifest network.hostname contains illegal "
       "control characters"},
      {"line feed in a tmpfs path", [](HintOptions& h) { h.tmpfs = {"/tmp\nUser=root"}; },
       "the packed manifest would not be accepted: field \"storage.writable_paths[0].path\" "
       "contains illegal control characters"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case means the out/v2 existence check cannot be affected by an earlier
    // case.
    TempDir dir;
    make_sample_tree(dir / "src", dir / "elsewhere");
    PackOptions options = sample_options(dir / "src", dir / "out");
    c.change(options.hints);
    auto summary = Pack(options);
    ASSERT_FALSE(summary) << c.label;
    EXPECT_EQ(summary.error().message(), c.error) << c.label;
    EXPECT_FALSE(fs::exists(dir / "out/v2")) << c.label;
  }
}

// The program's flags, repeated ones included.
TEST(HintOptionsTest, TheProgramsFlagsWriteThem) {
  // Runs the built packer binary with both the --flag value and --flag=value forms, and with
  // --port and --tmpfs given twice, which collect into lists in the order given.
  TempDir dir;
  make_sample_tree(dir / "src", dir / "elsewhere");
  const testing::BinaryResult result =
      testing::RunBinary(TESSALINE_PACK_BINARY, {.args = {"--source",
                                                          dir / "src",
                                                          "--name",
                                                          "n",
                                                          "--tag",
                                                          "t",
                                                          "--out",
                                                          dir / "out",
                                                          "--private-network",
                                                          "--restart-policy",
                                                          "always",
                                                          "--restart-sec",
                                                          "7",
                                                          "--memory-max",
                                                          "64M",
                                                          "--tasks-max",
                                                          "16",
                                                          "--hostname",
                                                          "h",
                                                          "--port",
                                                          "80",
                                                          "--port",
                                                          "8443:443",
                                                          "--tmpfs",
                                                          "/tmp",
                                                          "--tmpfs=/run"}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const shared::TessalineManifest m = read_manifest(dir / "out/v2/public/n-t/latest.json");
  ASSERT_TRUE(m.DeploymentSpecs.Tessaline.has_value());
  const shared::TessalineHints& got = *m.DeploymentSpecs.Tessaline;
  EXPECT_TRUE(got.NspawnOptions.PrivateNetwork);
  // Flags that are not given keep their defaults: read-only stays false, and memory minimum and
  // CPU quota stay empty.
  EXPECT_FALSE(got.NspawnOptions.ReadOnly);
  EXPECT_EQ(got.RestartPolicy, "always");
  EXPECT_EQ(got.RestartSec, 7);
  EXPECT_EQ(got.Resources, (shared::ResourceHints{"", "64M", "", 16}));
  EXPECT_EQ(got.Network.Hostname, "h");
  // "80" alone maps 80 to 80, and "8443:443" gives container port 443 and host port 8443.
  EXPECT_EQ(got.Network.Ports,
            (std::vector<shared::PortSpec>{{"", 80, 80, "tcp"}, {"", 443, 8443, "tcp"}}));
  EXPECT_EQ(got.Storage.WritablePaths.size(), 2u);

  // A restart delay that is not a number is refused by the argument parser itself, with exit
  // status 1, and the output directory is never created.
  const testing::BinaryResult bad = testing::RunBinary(
      TESSALINE_PACK_BINARY, {.args = {"--source", dir / "src", "--name", "n", "--tag", "t",
                                       "--out", dir / "out2", "--restart-sec", "soon"}});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "tessaline-pack: Could not convert: --restart-sec = soon\n");
  EXPECT_FALSE(fs::exists(dir / "out2"));
}

}  // namespace
}  // namespace tessaline::pack
