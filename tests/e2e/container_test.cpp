// The lifecycle commands where no systemd runs (this machine): create with its signature check,
// FIPS report and pre-flight against the loopback ledger, the VoriVev and unit it leaves, create
// twice, destroy of a container that never ran, list and status of stored manifests, freeze and
// thaw of a stopped container, and cleanup. The node's default paths are private mounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container_image.hpp"
#include "support/loopback_ledger.hpp"
#include "support/run_binary.hpp"

#include <fmt/format.h>

namespace tessaline::testing {
namespace {

// The configuration written by run() sends the program's log here, so the `after` scripts can grep
// or cat its JSON lines once the command has finished.
constexpr const char* k_log = "/var/lib/tess/log.json";

// Each test builds a node from nothing through run(): configuration, trust policy, the builder's
// public key and the stored images. m_extra and m_before are set by a test before calling run()
// and stay in force for its later run() calls.
class ContainerCommands : public ::testing::Test {
 protected:
  // m_app carries /usr, so create gives no missing-/usr warning for it. /bin/app is 0755 while
  // /etc/greeting is 0444, the mode StoredImageFiles gives every blob, so the two files take the
  // two paths create has for a file.
  ContainerCommands() {
    m_app = BaseImage("app", {"/bin/app"});
    m_app.add_directory("/bin");
    m_app.add_directory("/usr");
    m_app.add_file("/bin/app", "#!/bin/sh\necho app\n", 0755);
    m_app.add_directory("/etc");
    m_app.add_file("/etc/greeting", "hello\n", 0444);
    // Signed with m_key, whose public half run() installs at k_builder_key_path, the path
    // BuilderTrustPolicy trusts. Every member is initialised before this body runs, so m_key is
    // ready here.
    m_app.seal(&m_key);
  }

  // Runs `args` on a node holding `images`, with `ledger_url` ("" for none) and the log in a
  // file; `after` inspects the node afterwards.
  BinaryResult run(std::vector<std::string> args, const std::vector<ContainerImage>& images,
                   const std::string& after = {}, const std::string& ledger_url = "") {
    // The manifest and CDN URLs are loopback addresses, and every image a test needs is already
    // stored. ledger_url is quoted, so "" gives an empty value. m_extra is appended last, so its
    // keys must start at column zero to sit at top level.
    std::string config =
        "manifest_url: http://127.0.0.1:9\ncdn_url: http://127.0.0.1:9\n"
        "ledger_url: \"" +
        ledger_url + "\"\nlogging:\n  output_path: " + k_log + "\n" + m_extra;
    PrivateMounts mounts;
    mounts.files = {{"/etc/tess/config.yaml", config},
                    {"/etc/tess/trust-policy.yaml", BuilderTrustPolicy()},
                    {k_builder_key_path, m_key.public_pem()}};
    // The stored manifests and CAS blobs of `images` go beside the three configuration files,
    // under the default paths the configuration leaves unchanged.
    for (auto& file : StoredImageFiles(images)) mounts.files.push_back(std::move(file));
    // m_before runs on the node before the command and `after` runs after it; the output of
    // `after` comes back as result.inspect.
    mounts.before = m_before;
    mounts.after = after;
    // These variables are removed from the child's environment, so nothing set where the tests run
    // can change the mode, the signature failure action or the compliance settings.
    return RunTessalineInPrivateMounts(
        BinaryRun{.args = std::move(args),
                  .unset_env = {"TESSALINE_MODE", "TESSALINE_SIGNATURE_FAILURE_ACTION",
                                "NODE_CLEARANCE_LEVEL", "TESS_COMPLIANCE_MODE"}},
        mounts);
  }

  // A fresh ed25519 key for each test, since gtest builds a new fixture per TEST_F.
  TestKey m_key = TestKey::Generate(KeyType::ed25519);
  ContainerImage m_app;
  std::string m_extra;
  std::string m_before;
};

TEST_F(ContainerCommands, CreateBuildsTheVoriVevAndUnitWithoutReloadingSystemd) {
  // `stat %h` prints the link count, which tells a hard link into the CAS from a copy. The grep
  // lines read the JSON log that run() pointed at k_log.
  BinaryResult result = run({"create", "app"}, {m_app},
                            "stat -c '%a %h %n' /var/lib/tess/instances/app/bin/app "
                            "/var/lib/tess/instances/app/etc/greeting;"
                            " stat -c '%a %n' /etc/systemd/system/tessaline-app.service "
                            "/etc/systemd/nspawn/tessaline-app.nspawn;"
                            " grep -c 'container lifecycle event' " +
                                std::string(k_log) + "; grep '\"audit\"' " + k_log);
  // With no ledger_url configured, the pre-flight lines must be absent from stdout.
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // No ledger configured: neither pre-flight line.
  EXPECT_EQ(result.out,
            "Creating container: app\n"
            "Verifying signature before container creation...\n"
            "Creating VoriVev...\n"
            "VoriVev created: /var/lib/tess/instances/app\n"
            "Generating systemd unit...\n"
            "Systemd unit created: /etc/systemd/system/tessaline-app.service\n"
            "\nContainer created successfully. Use 'tessaline start app' to start.\n");
  // A file with the blob's mode is a hard link into the CAS; the payload, whose mode differs, a
  // checked copy.
  EXPECT_NE(result.inspect.find("755 1 /var/lib/tess/instances/app/bin/app\n"
                                "444 2 /var/lib/tess/instances/app/etc/greeting\n"),
            std::string::npos)
      << result.inspect;
  // The unit and the .nspawn file are both expected with mode 644, whatever the image's modes are.
  EXPECT_NE(result.inspect.find("644 /etc/systemd/system/tessaline-app.service"), std::string::npos)
      << result.inspect;
  EXPECT_NE(result.inspect.find("644 /etc/systemd/nspawn/tessaline-app.nspawn"), std::string::npos)
      << result.inspect;
  // The audit fields appear together and in this order in the create's log line.
  EXPECT_NE(result.inspect.find("\"audit_action\":\"container.create\",\"audit_actor\":\"cli\","
                                "\"audit_result\":\"success\""),
            std::string::npos)
      << result.inspect;
}

TEST_F(ContainerCommands, CreateRefusals) {
  ContainerImage unsigned_app = BaseImage("loose", {"/bin/app"});
  unsigned_app.add_file("/bin/app", "x", 0755);
  unsigned_app.seal(nullptr);

  // "ghost" is not among the stored manifests, so create fails at the lookup and prints only its
  // first line.
  BinaryResult missing = run({"create", "ghost"}, {m_app});
  EXPECT_EQ(missing.exit_code, 1);
  // Refused before any signature check.
  EXPECT_EQ(missing.out, "Creating container: ghost\n");
  EXPECT_NE(missing.err.find("Error: manifest not found (run 'tessaline pull' first): manifest not "
                             "found: ghost"),
            std::string::npos)
      << missing.err;

  // The image is unsigned, so the signature check refuses it. An empty inspect means
  // /var/lib/tess/instances was never made; ls's error goes to /dev/null.
  BinaryResult loose =
      run({"create", "loose"}, {unsigned_app}, "ls /var/lib/tess/instances 2>/dev/null");
  EXPECT_EQ(loose.exit_code, 1);
  EXPECT_NE(loose.err.find("Error: cannot create container: "), std::string::npos) << loose.err;
  EXPECT_EQ(loose.inspect, "");
}

// The `after` script runs the binary as "$1". It marks the first unit with a trailing line, and
// the tail must still show that line after the second create has failed.
TEST_F(ContainerCommands, CreateTwiceFailsAtTheVoriVevAndLeavesTheUnit) {
  // The first create's unit is marked; the second must not rewrite it.
  BinaryResult result = run({"create", "app"}, {m_app},
                            "echo '# kept' >>/etc/systemd/system/tessaline-app.service;"
                            " \"$1\" create app; echo \"status $?\"; tail -n 1 "
                            "/etc/systemd/system/tessaline-app.service");
  // This exit code is the first create's; the second one's status is read from the echo in
  // inspect.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.inspect.find("Verifying signature before container creation...\n"
                                "Creating VoriVev...\n"),
            std::string::npos)
      << result.inspect;
  EXPECT_NE(result.inspect.find("Error: failed to create vorivev: vorivev already exists: app"),
            std::string::npos)
      << result.inspect;
  EXPECT_NE(result.inspect.find("status 1\n# kept\n"), std::string::npos) << result.inspect;
}

// systemd-nspawn refuses a tree without /usr: such an image is still created, with a warning.
TEST_F(ContainerCommands, ManifestWithoutUsrIsCreatedWithAWarning) {
  // Unlike m_app, this image has no /usr directory, which is what triggers the warning.
  ContainerImage bare = BaseImage("bare", {"/bin/app"});
  bare.add_file("/bin/app", "x", 0755);
  bare.seal(&m_key);
  BinaryResult result = run({"create", "bare"}, {bare}, "ls /var/lib/tess/instances");
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Verifying signature before container creation...\n"
                            "WARNING: manifest bare has no /usr directory; systemd-nspawn will "
                            "refuse to start a container from it\n"
                            "Creating VoriVev...\n"),
            std::string::npos)
      << result.out;
  // The instance directory exists even though the warning was printed.
  EXPECT_EQ(result.inspect, "bare\n");
}

TEST_F(ContainerCommands, FIPSManifestWithoutItsProviderIsCreatedWithAWarning) {
  ContainerImage fips = BaseImage("fips-app", {"/bin/app"});
  fips.add_file("/bin/app", "x", 0755);
  // /usr is present, so the only warning is the missing FIPS provider.
  fips.add_directory("/usr");
  fips.manifest.Security.FIPSMode = true;
  fips.manifest.Security.CMVPCertificate = "4282";
  fips.manifest.Security.CryptoPolicy = "FIPS:OSPP";
  fips.manifest.Security.ValidatedAlgorithms = {"AES-256-GCM", "SHA-384"};
  fips.seal(&m_key);
  BinaryResult result = run({"create", "fips-app"}, {fips});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("FIPS-140-3 mode enabled\n"
                            "  CMVP Certificate: #4282\n"
                            "  Crypto Policy:    FIPS:OSPP\n"
                            "  Algorithms:       AES-256-GCM, SHA-384\n"
                            "  WARNING: FIPS provider /usr/lib/ossl-modules/fips.so not found in "
                            "manifest file list\n"
                            "Creating VoriVev...\n"),
            std::string::npos)
      << result.out;
  // The missing provider is also reported on stderr, besides the indented warning on stdout.
  EXPECT_NE(result.err.find("FIPS provider not found in manifest"), std::string::npos)
      << result.err;

  // status prints systemctl's complaint (no systemd here), then the FIPS block, and succeeds.
  BinaryResult status = run({"status", "fips-app"}, {fips});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\nFIPS-140-3:\n  Mode:         Enabled\n  CMVP Cert:    #4282\n"
                            "  Crypto Policy: FIPS:OSPP\n"
                            "  Provider:     /usr/lib/ossl-modules/fips.so\n"
                            "  Algorithms:   AES-256-GCM, SHA-384\n"),
            std::string::npos)
      << status.out;
  // With no systemd running, status still exits 0; this only checks that systemctl's complaint was
  // passed on.
  EXPECT_NE(status.out.find("systemd"), std::string::npos) << status.out;
}

// The test expects the sample fixtures to report two critical CVEs for vuln-app and no scan data
// for noscan-app.
TEST_F(ContainerCommands, PreflightAgainstTheLedger) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // With block_critical_cves set, a critical CVE blocks create instead of only warning.
  m_extra = "preflight:\n  block_critical_cves: true\n";
  ContainerImage vuln = BaseImage("vuln-app", {"/bin/app"});
  vuln.add_file("/bin/app", "x", 0755);
  vuln.seal(&m_key);
  ContainerImage noscan = BaseImage("noscan-app", {"/bin/app"});
  noscan.add_file("/bin/app", "x", 0755);
  noscan.seal(&m_key);

  BinaryResult blocked =
      run({"create", "vuln-app"}, {vuln}, "ls /var/lib/tess/instances 2>/dev/null", ledger.url());
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_NE(blocked.out.find("Running pre-flight attestation checks...\n"
                             "  ✓ attestation: attestation check skipped (not required)\n"
                             "  ✗ cve_critical: 2 critical CVE(s) found\n"
                             "  ✓ sbom: SBOM check skipped (not required)\n"
                             "  ✓ compliance_labels: no compliance labels on image\n"),
            std::string::npos)
      << blocked.out;
  EXPECT_NE(blocked.err.find("Error: pre-flight blocked: 2 critical CVE(s) found\nUse "
                             "--skip-preflight to override"),
            std::string::npos)
      << blocked.err;
  // A blocked create leaves no instance directory.
  EXPECT_EQ(blocked.inspect, "");

  // The flag skips every check and creation goes ahead. This run makes no health request, as the
  // count at the end shows.
  BinaryResult skipped = run({"create", "--skip-preflight", "vuln-app"}, {vuln}, {}, ledger.url());
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("Skipping pre-flight attestation checks (--skip-preflight)\n"
                             "Creating VoriVev...\n"),
            std::string::npos)
      << skipped.out;

  BinaryResult warned = run({"create", "noscan-app"}, {noscan}, {}, ledger.url());
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_NE(warned.out.find("  ✓ cve_scan: no CVE scan data available (warning)\n"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find("  ⚠ WARNING: no CVE scan data available\nCreating VoriVev...\n"),
            std::string::npos)
      << warned.out;
  // Three creates had the ledger configured, but only the blocked and warned runs queried it. 3
  // runs minus the skipped one gives 2.
  EXPECT_EQ(ledger.count("GET /v1/health"), 2u);
}

TEST_F(ContainerCommands, DestroyOfAContainerThatNeverRan) {
  // The `after` script destroys twice. Between the two it lists what is left and counts the
  // top-level entries under the blob store.
  BinaryResult result =
      run({"create", "app"}, {m_app},
          "\"$1\" destroy app; echo \"status $?\"; ls /etc/systemd/system /var/lib/tess/instances;"
          " ls /var/lib/tess/blobs | wc -l; \"$1\" destroy app; echo \"status $?\"");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The empty listing after the systemd header shows the unit is gone. The 2 counts the prefix
  // directories of m_app's two blobs, which destroy leaves in place.
  const std::string first =
      "Destroying container: app\n"
      "Removing systemd unit...\n"
      "Removing VoriVev...\n"
      "Container destroyed successfully.\n"
      "Note: Blobs remain in CAS. Use 'tessaline cas cleanup' to remove "
      "orphaned blobs.\n"
      "status 0\n"
      "/etc/systemd/system:\n\n/var/lib/tess/instances:\n2\n";
  // Only the first destroy's output is compared exactly; the second one's is searched for below.
  EXPECT_EQ(result.inspect.substr(0, first.size()), first) << result.inspect;
  // The second destroy goes through the unit step and fails at the VoriVev.
  EXPECT_NE(result.inspect.find("Destroying container: app\nRemoving systemd unit...\n"
                                "Removing VoriVev...\n"
                                "Error: failed to destroy vorivev: vorivev not found: app\n"),
            std::string::npos)
      << result.inspect;
  // The second destroy's echoed status.
  EXPECT_NE(result.inspect.find("status 1\n"), std::string::npos);
}

TEST_F(ContainerCommands, ListShowsStoredManifests) {
  ContainerImage fips = BaseImage("fips-app", {"/bin/app"});
  fips.add_file("/bin/app", "x", 0755);
  fips.manifest.Security.FIPSMode = true;
  fips.seal(&m_key);
  ContainerImage nested = BaseImage("myorg/myapp-v1.2.3", {"/bin/app"});
  nested.add_file("/bin/app", "y", 0755);
  nested.seal(&m_key);

  // No systemd: the unit list counts as empty and every stored manifest is stopped. The store
  // lists namespaced manifests too, under their own IDs.
  BinaryResult table = run({"list"}, {m_app, fips, nested});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  // 68 dashes equals the column widths 50, 10 and 6 plus the two separating spaces: 50 + 1 + 10 +
  // 1 + 6 = 68.
  const std::string line = std::string(68, '-');
  EXPECT_EQ(table.out,
            fmt::format("{:<50} {:<10} {:<6}\n{}\n{:<50} {:<10} {:<6}\n"
                        "{:<50} {:<10} {:<6}\n{:<50} {:<10} {:<6}\n",
                        "MANIFEST", "STATUS", "FIPS", line, "app", "stopped", "", "fips-app",
                        "stopped", "yes", "myorg/myapp-v1.2.3", "stopped", ""));

  // In JSON, fips is a boolean for every manifest, where the table leaves the column blank when it
  // is false.
  BinaryResult json = run({"list", "-o", "json"}, {m_app, fips});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "[{\"id\":\"app\",\"name\":\"app\",\"status\":\"stopped\",\"mode\":\"container\","
            "\"manifest\":\"app\",\"running\":false,\"fips\":false},"
            "{\"id\":\"fips-app\",\"name\":\"fips-app\",\"status\":\"stopped\",\"mode\":"
            "\"container\",\"manifest\":\"fips-app\",\"running\":false,\"fips\":true}]\n");

  // With no stored manifest, table and JSON output print the same plain message.
  for (const char* output : {"table", "json"}) {
    std::vector<std::string> args = {"list"};
    if (std::string(output) == "json") args = {"list", "-o", "json"};
    BinaryResult empty = run(args, {});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "No manifests found.\n") << output;
  }
  // The alias always prints the table.
  BinaryResult alias = run({"workload", "list"}, {m_app});
  // Only the header's first word is checked.
  EXPECT_EQ(alias.out.substr(0, 8), "MANIFEST");
}

// m_app is stored but never started. The two bare-`exec` cases show that a missing command is
// reported before the container's state is looked at.
TEST_F(ContainerCommands, FreezeThawAndExecNeedARunningContainer) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"freeze", "app"}, "Error: container \"app\" is not running\n"},
      {{"thaw", "app"},
       "Error: container \"app\" is not running (cannot thaw a stopped container)\n"},
      {{"exec", "app", "--", "id"}, "Error: container \"app\" is not running\n"},
      {{"exec", "app", "ls", "-la"}, "Error: container \"app\" is not running\n"},
      {{"exec", "app", "--"}, "Error: no command specified after '--'\n"},
      {{"exec", "app"}, "Error: no command specified; use: tessaline exec <name> -- <command>\n"},
  };
  for (const auto& [args, error] : cases) {
    BinaryResult result = run(args, {m_app});
    EXPECT_EQ(result.exit_code, 1) << args[0];
    EXPECT_NE(result.err.find(error), std::string::npos) << args[0] << ": " << result.err;
  }
}

// m_before makes a directory tree and status files for the instance "web", plus a status file for
// another instance that cleanup must keep.
TEST_F(ContainerCommands, CleanupRemovesTheRunTimeFilesAndAlwaysSucceeds) {
  m_before =
      "mkdir -p /run/tessaline/web/sub && touch /run/tessaline/web/sub/f "
      "/run/tessaline/web.status /run/tessaline/other.status";
  BinaryResult result =
      run({"cleanup", "web"}, {}, "ls -A /run/tessaline; cat " + std::string(k_log));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The inspect text is ls's output followed by the JSON log. The part before the first '{' must
  // list only other.status.
  EXPECT_EQ(result.inspect.substr(0, result.inspect.find('{')), "other.status\n");
  EXPECT_NE(result.inspect.find("\"msg\":\"tessaline cleanup: start\",\"instance\":\"web\""),
            std::string::npos)
      << result.inspect;
  EXPECT_NE(result.inspect.find("\"msg\":\"tessaline cleanup: done\",\"instance\":\"web\""),
            std::string::npos);

  m_before.clear();
  // Cleanup also exits 0 for an instance with nothing on the node and for "..".
  for (const char* instance : {"absent", ".."}) {
    BinaryResult nothing = run({"cleanup", instance}, {});
    EXPECT_EQ(nothing.exit_code, 0) << instance << nothing.err;
  }
}

// Without systemd every deploy that gets as far as starting fails there: the error object names
// START_ERROR and the container stays created.
TEST_F(ContainerCommands, DeployReportsOneJSONObject) {
  m_before =
      "mkdir -p /etc/tess/in && printf 'export FOO=bar\\nFOO = bar\\n#X=1\\n' "
      ">/etc/tess/in/app.env && printf 'A=1\\n=v\\n' >/etc/tess/in/noname.env";
  ContainerImage file_image = BaseImage("from-file", {"/bin/app"});
  file_image.add_file("/bin/app", "x", 0755);
  file_image.seal(&m_key);
  // An empty err_end leaves stderr unchecked for that case.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err_end;
  };
  const std::vector<Case> cases = {
      {{"deploy"},
       "{\"code\":\"MISSING_MANIFEST\",\"error\":true,\"message\":\"provide a manifest-id "
       "argument or use --manifest flag\"}\n",
       "Error: MISSING_MANIFEST: provide a manifest-id argument or use --manifest flag\n"},
      {{"deploy", "ghost"},
       "{\"code\":\"MANIFEST_NOT_FOUND\",\"error\":true,\"message\":\"manifest \\\"ghost\\\" not "
       "found (run 'tessaline pull' first): manifest not found: ghost\"}\n",
       ""},
      {{"deploy", "--manifest", "/etc/tess/in/<a&b>.json"},
       "{\"code\":\"MANIFEST_LOAD\",\"error\":true,\"message\":\"failed to load manifest from "
       "/etc/tess/in/\\u003ca\\u0026b\\u003e.json: ",
       ""},
      {{"deploy", "app", "--env-file", "/etc/tess/in/none.env"},
       "{\"code\":\"ENV_FILE_ERROR\",\"error\":true,\"message\":\"failed to parse env file: ",
       ""},
      // A line without a name is refused before anything is built.
      {{"deploy", "app", "--env-file", "/etc/tess/in/noname.env"},
       "{\"code\":\"ENV_FILE_ERROR\",\"error\":true,\"message\":\"failed to parse env file: "
       "\\\"/etc/tess/in/noname.env\\\": line 2 has an empty variable name\"}\n",
       ""},
      {{"deploy", "app", "--port", "web"},
       "{\"code\":\"PORT_ERROR\",\"error\":true,\"message\":\"invalid port mapping \\\"web\\\": "
       "invalid port: web\"}\n",
       ""},
      {{"deploy", "app", "--name", "api", "--env-file", "/etc/tess/in/app.env", "--port",
        "8080:80"},
       "{\"code\":\"START_ERROR\",\"error\":true,\"message\":\"created but failed to start: ",
       ""},
  };
  // Every case has m_app stored. The ls output shows whether a unit or an instance directory was
  // made.
  for (const Case& c : cases) {
    BinaryResult result =
        run(c.args, {m_app}, "ls /var/lib/tess/instances /etc/systemd/system 2>/dev/null");
    EXPECT_EQ(result.exit_code, 1) << c.args.back();
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << result.out;
    // Each failure prints exactly one line, a single JSON object, on stdout.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    if (!c.err_end.empty()) {
      EXPECT_EQ(result.err.substr(result.err.size() - c.err_end.size()), c.err_end) << result.err;
    }
    if (c.out.find("START_ERROR") == std::string::npos) {
      // No unit, no VoriVev.
      EXPECT_EQ(result.inspect, "/var/lib/tess/instances:\n") << c.args.back();
    } else {
      // Created under the new name, and kept.
      EXPECT_EQ(result.inspect,
                "/etc/systemd/system:\ntessaline-api.service\n\n/var/lib/tess/instances:\napi\n");
      // 48 characters is "Deploying container: api\n" (25) plus "Verifying signature...\n" (23).
      // Deploy writes its progress to stderr, keeping stdout for the JSON object.
      EXPECT_EQ(result.err.substr(0, 48), "Deploying container: api\nVerifying signature...\n")
          << result.err;
      EXPECT_NE(
          result.err.find("\nCreating VoriVev...\nVoriVev created: /var/lib/tess/instances/api\n"
                          "Generating systemd unit...\n"),
          std::string::npos)
          << result.err;
    }
  }

  // From a file, under its own ID; the positional argument is ignored.
  m_before =
      "mkdir -p /etc/tess/in && cat >/etc/tess/in/m.json <<'EOF'\n" + file_image.json + "\nEOF";
  BinaryResult from_file =
      run({"deploy", "web", "--manifest", "/etc/tess/in/m.json"}, {file_image},
          "ls /var/lib/tess/instances; grep -c FOO /etc/systemd/system/*.service");
  EXPECT_NE(from_file.out.find("\"message\":\"created but failed to start: "), std::string::npos)
      << from_file.out;
  // The instance takes the manifest's ID, "from-file", not the positional "web".
  EXPECT_EQ(from_file.inspect.substr(0, 10), "from-file\n");
  // An image without /usr can never start under systemd-nspawn; deploy warns on stderr like create
  // does, and only for such an image.
  const std::string no_usr =
      "WARNING: manifest from-file has no /usr directory; systemd-nspawn "
      "will refuse to start a container from it\n";
  EXPECT_NE(from_file.err.find(no_usr), std::string::npos) << from_file.err;
  // The no-/usr warning goes only to stderr; stdout carries nothing but the JSON object.
  EXPECT_EQ(from_file.out.find("WARNING"), std::string::npos) << from_file.out;
  BinaryResult with_usr = run({"deploy", "app"}, {m_app});
  EXPECT_NE(with_usr.out.find("START_ERROR"), std::string::npos) << with_usr.out;
  // m_app has /usr, so deploy reaches the start step without the warning.
  EXPECT_EQ(with_usr.err.find("WARNING: manifest"), std::string::npos) << with_usr.err;

  // An unsigned manifest is refused before anything is built.
  ContainerImage loose = BaseImage("loose", {"/bin/app"});
  loose.add_file("/bin/app", "x", 0755);
  loose.seal(nullptr);
  BinaryResult refused = run({"deploy", "loose"}, {loose});
  // The first 59 characters run up to "signature " in the message; the rest of the message is not
  // checked.
  EXPECT_EQ(refused.out.substr(0, 59),
            "{\"code\":\"VERIFY_BLOCKED\",\"error\":true,\"message\":\"signature ");
}

// The same app.env as above. Deploy fails at the start step but leaves its unit, which the `after`
// script reads.
TEST_F(ContainerCommands, DeployEnvFileReachesTheUnit) {
  m_before =
      "mkdir -p /etc/tess/in && printf 'export FOO=bar\\nFOO = bar\\n#X=1\\n' "
      ">/etc/tess/in/app.env";
  // The grep pulls each --setenv= argument out of the unit, stopping at a backslash.
  BinaryResult result =
      run({"deploy", "app", "--env-file", "/etc/tess/in/app.env"}, {m_app},
          "grep -o -- '--setenv=[^\\\\]*' /etc/systemd/system/tessaline-app.service");
  // Both the export line and the spaced line reach the unit as they were written in the file.
  EXPECT_NE(result.inspect.find("export FOO=bar"), std::string::npos) << result.inspect;
  EXPECT_NE(result.inspect.find("FOO = bar"), std::string::npos) << result.inspect;
  // The commented line "#X=1" yields no --setenv.
  EXPECT_EQ(result.inspect.find("X=1"), std::string::npos) << result.inspect;
}

}  // namespace
}  // namespace tessaline::testing
