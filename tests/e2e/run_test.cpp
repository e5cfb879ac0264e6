// The start handler as systemd runs it, on the node's default paths inside private mount
// namespaces: the real kernel's Landlock and bounding set inherited by the program it executes,
// readiness and progress on a notification socket, the exit statuses of its failures, and the
// second manifest and root file system check that stops what changed after the first.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/notify_socket.hpp"
#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {
namespace {

constexpr const char* k_spec_dir = "/etc/tessaline/containers";
constexpr const char* k_key_id = "release-key";

// Returns the text up to the first line feed. With no line feed, find gives npos and substr(0,
// npos) keeps the whole string, so a one-line stderr without a trailing newline still compares
// whole.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The JSON log records among the lines of standard output.
std::vector<nlohmann::json> records(const std::string& out) {
  // Only lines that begin exactly with {"time" are parsed, so the probe's own output (grep, cat,
  // echo) on the same stream is skipped. A line that starts that way but is not valid JSON makes
  // parse throw and fails the test.
  std::vector<nlohmann::json> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{\"time\"")) found.push_back(nlohmann::json::parse(line));
  }
  return found;
}

// Returns the first record whose msg matches, or null when none does. The pointer points into the
// caller's vector and is valid only while that vector lives.
const nlohmann::json* find_record(const std::vector<nlohmann::json>& all, const std::string& msg) {
  for (const auto& record : all) {
    if (record["msg"] == msg) return &record;
  }
  return nullptr;
}

// Builds the spec path from the instance name, for example "web" gives
// /etc/tessaline/containers/web.env. The failure cases expect this exact path in their messages.
PrivateMounts::File spec_file(const std::string& name, const std::string& content) {
  return {std::string(k_spec_dir) + "/" + name + ".env", content, 0644};
}

// Prepends the "run" subcommand and keeps the caller's arguments in order after it. The defaults
// give no extra files and no extra environment.
BinaryResult run(std::vector<std::string> args, PrivateMounts mounts = {},
                 std::vector<std::string> env = {}) {
  args.insert(args.begin(), "run");
  return RunTessalineInPrivateMounts(BinaryRun{.args = std::move(args), .env = std::move(env)},
                                     mounts);
}

// Lets the test's programs run and read the system, and nothing else.
const std::string k_system_policy = R"({"policy_id": "run-e2e", "version": "1",
  "ruleset": {"handled_access_fs": ["execute", "read_file", "read_dir"],
    "rules": [
      {"path": "/usr", "access": ["execute", "read_file", "read_dir"]},
      {"path": "/lib", "access": ["read_file", "read_dir"]},
      {"path": "/lib64", "access": ["read_file", "read_dir"]},
      {"path": "/proc", "access": ["read_file", "read_dir"]}]}})";

// Parses the hexadecimal value after the 7-character "CapBnd:" label, up to the end of that line.
// stoull skips the tab before the digits, so "CapBnd:\t000001ffffffffff" gives 0x1ffffffffff. When
// the label is missing it records a failure and returns 0, so the kept-bit checks below fail as
// well.
uint64_t capbnd_of(const std::string& out) {
  const size_t at = out.find("CapBnd:");
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos) return 0;
  return std::stoull(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, 16);
}

TEST(Run, ExecutedProgramInheritsLandlockAndTheDroppedBoundingSet) {
  // The shell prints its bounding set, tries to read a file under /etc that the policy does not
  // list, then prints cat's exit status. "read=1" therefore shows that the read failed.
  const std::string probe = "grep CapBnd /proc/self/status; cat /etc/tess/denied.txt; echo read=$?";
  // The drop list mixes comma and space separators, upper and lower case, and a name outside the
  // capability table. The policy file sits where the instance name "web" selects it, as the logged
  // source below confirms.
  PrivateMounts mounts{
      .files = {
          spec_file("web", "DROP_CAPABILITIES=CAP_NET_RAW, cap_sys_admin CAP_LEASE\n"),
          {"/etc/tessaline/landlock/web.json", k_system_policy, 0644},
          {"/etc/tess/denied.txt", "SECRET\n", 0644},
      }};
  // Each --exec adds one argument to the executed argv. The --exec=-c form passes a value that
  // begins with a dash.
  BinaryResult result =
      run({"--name", "web", "--exec", "/bin/sh", "--exec=-c", "--exec", probe}, mounts);
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  const uint64_t bounding = capbnd_of(result.out);
  EXPECT_EQ(bounding & (uint64_t{1} << 13), 0u) << std::hex << bounding;  // CAP_NET_RAW
  EXPECT_EQ(bounding & (uint64_t{1} << 21), 0u) << std::hex << bounding;  // CAP_SYS_ADMIN
  EXPECT_NE(bounding & (uint64_t{1} << 0), 0u) << std::hex << bounding;   // CAP_CHOWN kept
  EXPECT_NE(bounding & (uint64_t{1} << 30), 0u) << std::hex << bounding;  // CAP_LEASE is not
                                                                          // in the table
  EXPECT_EQ(result.out.find("SECRET"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("read=1"), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;

  // The log records and the probe's output share standard output, so records() separates them.
  const auto logged = records(result.out);
  const auto* resolved = find_record(logged, "landlock policy resolved");
  ASSERT_NE(resolved, nullptr) << result.out;
  EXPECT_EQ((*resolved)["source"], "/etc/tessaline/landlock/web.json");
  EXPECT_EQ((*resolved)["policy_id"], "run-e2e");
  EXPECT_NE(find_record(logged, "landlock applied"), nullptr) << result.out;
  const auto* dropped = find_record(logged, "capabilities dropped");
  ASSERT_NE(dropped, nullptr) << result.out;
  // The logged list keeps each name as the spec spelled it, including the lower-case one, and
  // leaves out CAP_LEASE, which was not dropped.
  EXPECT_EQ((*dropped)["dropped"], "[CAP_NET_RAW cap_sys_admin]");
  EXPECT_EQ((*dropped)["instance"], "web");

  // The refusal is Landlock's: without it the same program reads the file.
  BinaryResult unrestricted = run(
      {"--name", "web", "--no-apply-landlock", "--exec", "/bin/sh", "--exec=-c", "--exec", probe},
      mounts);
  // The same mounts and probe are used, so the only difference from the first run is
  // --no-apply-landlock.
  ASSERT_EQ(unrestricted.exit_code, 0) << unrestricted.err;
  EXPECT_NE(unrestricted.out.find("SECRET"), std::string::npos) << unrestricted.out;
  const auto unrestricted_log = records(unrestricted.out);
  EXPECT_NE(find_record(unrestricted_log, "landlock apply skipped (--no-apply-landlock)"), nullptr);
}

TEST(Run, ProgressAndReadinessGoToTheNotificationSocketInOrder) {
  TempDir dir;
  // The expected "applying landlock policy" status embeds this number, so the test follows
  // whatever ABI the running kernel reports.
  const std::string abi = std::to_string(
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1));  // Landlock's ABI version
  // address is either a file system path or an abstract socket name with a leading @. reverifies
  // says whether the re-verification status is expected before READY=1.
  struct Case {
    std::string address;
    std::vector<std::string> args;
    std::string spec;
    bool reverifies;
  };
  // The first case uses a path socket with --exec and an empty spec. The second uses an abstract
  // socket made unique by the process ID, takes its entrypoint from the spec, and is the only case
  // that expects the re-verification step.
  const std::vector<Case> cases = {
      {dir / "notify", {"--exec", "/bin/true"}, "", false},
      {"@tessaline-run-e2e-" + std::to_string(::getpid()), {}, "ENTRYPOINT=/bin/true\n", true},
  };
  for (const Case& c : cases) {
    // The socket is bound before the run so that every datagram the binary sends is collected and
    // kept in order for messages().
    NotifySocket socket(c.address);
    std::vector<std::string> args = {"--name", "web", "--systemd"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Even with an empty spec the file must exist, since a missing spec is a failure (see the "no
    // spec file" case).
    BinaryResult result =
        run(args, {.files = {spec_file("web", c.spec)}}, {"NOTIFY_SOCKET=" + c.address});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> want = {"STATUS=resolving spec for web",
                                     "STATUS=verifying manifest signature before run",
                                     "STATUS=resolving landlock policy for web",
                                     "STATUS=applying landlock policy (ABI " + abi + ")",
                                     "STATUS=dropping capabilities",
                                     "STATUS=resolving volume mounts"};
    if (c.reverifies) want.push_back("STATUS=re-verifying manifest signature + rootfs before exec");
    want.push_back("READY=1");
    EXPECT_EQ(socket.messages(), want) << c.address;
  }
  // No control character in the name can end the line in the datagram (systemd ends one at a
  // carriage return too) and start one of its own, such as READY=1.
  for (const char* name : {"x\nREADY=1", "x\rREADY=1", "x\r\nREADY=1", "x\vREADY=1",
                           "x\x01\x1f\x7fREADY=1", "x\tREADY=1"}) {
    // A fresh socket is made for each name. Its path is removed at the end of the loop so that the
    // next iteration can bind the same path.
    NotifySocket forged(dir / "forged");
    BinaryResult failed =
        run({"--name", name, "--systemd"}, {}, {"NOTIFY_SOCKET=" + (dir / "forged")});
    // An invalid name still yields exactly one datagram: the spec-resolving status, which is sent
    // before the name is rejected with exit status 78.
    EXPECT_EQ(failed.exit_code, 78) << failed.err;
    const std::vector<std::string> sent = forged.messages();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(name);
    // 27 characters are "STATUS=" (7) plus "resolving spec for " (19) plus the "x", so the name's
    // first character comes right after the fixed text.
    EXPECT_EQ(sent[0].substr(0, 27), "STATUS=resolving spec for x");
    // READY=1 stays at the end of the same status line. The control characters are therefore
    // removed from the line rather than the rest of the name being cut off.
    EXPECT_TRUE(sent[0].ends_with("READY=1")) << sent[0];
    EXPECT_EQ(sent[0].find_first_of("\n\r\v\t\x01\x1f\x7f"), std::string::npos)
        << ::testing::PrintToString(sent[0]);
    // Removes this iteration's socket path so the next NotifySocket can bind it again.
    std::filesystem::remove(dir / "forged");
  }

  // Without --systemd nothing is sent.
  NotifySocket quiet(dir / "quiet");
  BinaryResult result =
      run({"--name", "web", "--exec", "/bin/true"}, {.files = {spec_file("web", "")}},
          {"NOTIFY_SOCKET=" + (dir / "quiet")});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // NOTIFY_SOCKET is set here too, so the silence comes from the missing --systemd flag alone.
  EXPECT_TRUE(quiet.messages().empty());
}

// On a kernel without Landlock (here a seccomp filter refuses its calls) the container still
// starts, as it must, but never silently: the status says so from then on.
TEST(Run, DegradedLandlockIsReportedInTheNotificationStatus) {
  TempDir dir;
  NotifySocket socket(dir / "notify");
  // Unlike run(), this helper takes the binary itself as the first argument. WITHOUT_LANDLOCK
  // selects the filtered environment that the comment above describes.
  BinaryResult result = RunBinaryInPrivateMounts(
      WITHOUT_LANDLOCK,
      BinaryRun{
          .args = {TESSALINE_BINARY, "run", "--name", "web", "--systemd", "--exec", "/bin/true"},
          .env = {"NOTIFY_SOCKET=" + (dir / "notify")}},
      {.files = {spec_file("web", "")}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string reason =
      "kernel does not support Landlock (ABI 0); falling back to systemd sandbox + seccomp";
  // Once Landlock is degraded, every later status carries the " (landlock DEGRADED)" suffix. No
  // re-verification status appears, because --exec is given.
  EXPECT_EQ(socket.messages(), (std::vector<std::string>{
                                   "STATUS=resolving spec for web",
                                   "STATUS=verifying manifest signature before run",
                                   "STATUS=resolving landlock policy for web",
                                   "STATUS=applying landlock policy (ABI 0)",
                                   "STATUS=landlock DEGRADED — " + reason,
                                   "STATUS=dropping capabilities (landlock DEGRADED)",
                                   "STATUS=resolving volume mounts (landlock DEGRADED)",
                                   "READY=1",
                               }));
  const std::vector<nlohmann::json> logged = records(result.out);
  const auto* degraded = find_record(logged, "landlock degraded");
  ASSERT_NE(degraded, nullptr) << result.out;
  // The same reason text appears in the status line and in the log record.
  EXPECT_EQ((*degraded)["reason"], reason);
}

// The container units run `landlock apply --quiet`: quiet hides the progress lines, never the
// notice that the target runs without the restriction.
TEST(LandlockApply, QuietStillReportsADegradedInstallation) {
  const PrivateMounts mounts{.files = {{"/etc/tess/p.json", k_system_policy, 0644}}};
  // The "--" ends tessaline's options, and everything after it is the command and its arguments.
  const std::vector<std::string> apply = {"landlock", "apply", "--policy",  "/etc/tess/p.json",
                                          "--quiet",  "--",    "/bin/echo", "payload ran"};
  std::vector<std::string> args = apply;
  args.insert(args.begin(), TESSALINE_BINARY);
  // The binary path is prepended here because RunBinaryInPrivateMounts takes a full argv, while
  // RunTessalineInPrivateMounts below takes only the arguments.
  BinaryResult degraded = RunBinaryInPrivateMounts(WITHOUT_LANDLOCK, {.args = args}, mounts);
  EXPECT_EQ(degraded.exit_code, 0) << degraded.err;
  // The payload's output reaches standard output unchanged, and the single notice goes to standard
  // error.
  EXPECT_EQ(degraded.out, "payload ran\n");
  EXPECT_EQ(degraded.err,
            "tessaline landlock: DEGRADED — kernel does not support Landlock (ABI 0); falling "
            "back to systemd sandbox + seccomp\n");

  // With Landlock, quiet means quiet.
  BinaryResult confined = RunTessalineInPrivateMounts({.args = apply}, mounts);
  EXPECT_EQ(confined.exit_code, 0) << confined.err;
  EXPECT_EQ(confined.out, "payload ran\n");
  EXPECT_EQ(confined.err, "");
}

// A node with a trust policy for one key, an image's root file system and its manifest.
class RunNode : public ::testing::Test {
 protected:
  // pki is built from dir.path(), which works only because dir is declared before pki. Swapping
  // the two fields would hand the PKI an unconstructed directory.
  RunNode() : pki(dir.path()) {
    // The contents match the sizes and hashes that manifest_text() lists: 3 and 6 bytes.
    dir.write("rootfs/bin/app", "app");
    dir.write("rootfs/etc/motd", "hello\n");
  }

  // The manifest lists two files and one directory, and carries no signatures field.
  // signed_manifest() signs exactly this text.
  std::string manifest_text() const {
    return R"({"id": "web", "version": "1.0.0", "format_version": "3.0",
      "runtime": {"cmd": ["/bin/app"]},
      "files": [
        {"path": "/bin/app", "type": "file", "mode": "0755", "size": 3, "hash": "sha256:)" +
           util::Sha256Hex("app") + R"("},
        {"path": "/etc/motd", "type": "file", "mode": "0644", "size": 6, "hash": ")" +
           util::Sha256Hex("hello\n") + R"("},
        {"path": "/etc", "type": "directory", "mode": "0755"}]})";
  }
  // The signature covers the raw text. The signature entry is then spliced in before the last
  // closing brace, which rfind locates as the outer object's end.
  std::string signed_manifest() {
    const std::string raw = manifest_text();
    auto signature = SignManifest(raw, pki.key(KeyType::ed25519), k_key_id);
    EXPECT_TRUE(signature);
    return raw.substr(0, raw.rfind('}')) + R"(, "signatures": [{"keyid": ")" + k_key_id +
           R"(", "algorithm": ")" + signature->Algorithm + R"(", "sig": ")" + signature->Sig +
           R"(", "timestamp": "2024-05-01T10:00:00Z"}]})";
  }
  // Each call writes its own manifest file and returns mounts for a node config, a trust policy,
  // and the "web" spec. The trust policy, mode 0600, requires one signature from the ed25519 key
  // under k_key_id. The spec's extra lines are appended after the defaults.
  PrivateMounts node(const std::string& manifest, const std::string& extra_spec = "",
                     const std::string& node_type = "production") {
    // Each node its own file: a table of cases builds several before running any.
    const std::string manifest_path =
        dir.write("manifest-" + std::to_string(m_manifests++) + ".json", manifest);
    return PrivateMounts{
        .files = {
            {"/etc/tess/config.yaml", "node_type:\n  type: " + node_type + "\n", 0644},
            {"/etc/tess/trust-policy.yaml",
             "version: \"1.0\"\nverification:\n  required: true\n  minimum_signatures: 1\n"
             "trust_roots:\n  local_keys:\n    - path: " +
                 pki.public_key_path(KeyType::ed25519) + "\n      keyid: " + k_key_id + "\n",
             0600},
            spec_file("web", "CONTAINER_MANIFEST=" + manifest_path + "\nVORIVEV_PATH=" +
                                 (dir / "rootfs") + "\nENTRYPOINT=/bin/true\n" + extra_spec),
        }};
  }

  TempDir dir;
  TestPKI pki;
  int m_manifests = 0;
};

TEST_F(RunNode, VerifiedManifestAndRootfsStart) {
  BinaryResult result = run({"--name", "web"}, node(signed_manifest()));
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  const auto logged = records(result.out);
  // On a production node the first check runs in the required mode.
  const auto* first = find_record(logged, "verify_before_run_ok");
  ASSERT_NE(first, nullptr) << result.out;
  EXPECT_EQ((*first)["mode"], "required");
  const auto* files = find_record(logged, "run: rootfs files verified against manifest");
  ASSERT_NE(files, nullptr) << result.out;
  // The manifest has three entries, but only the two regular files are counted.
  EXPECT_EQ((*files)["files_checked"], 2);
  const auto* second = find_record(logged, "run: run-time manifest signature + rootfs re-verified");
  ASSERT_NE(second, nullptr) << result.out;
  // The key comes from the trust policy's local_keys, and the record reports its type as local.
  EXPECT_EQ((*second)["type"], "local");
  const auto* exec = find_record(logged, "exec container entrypoint");
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ((*exec)["argv0"], "/bin/true");
  EXPECT_EQ((*exec)["argc"], 1);
}

// The time-of-check to time-of-use guard.
TEST_F(RunNode, WhatChangedAfterTheFirstCheckIsStoppedByTheSecond) {
  // The new content has the same 6-byte length as the original, so only its hash differs from the
  // manifest's entry.
  dir.write("rootfs/etc/motd", "hellO\n");
  BinaryResult changed = run({"--name", "web"}, node(signed_manifest()));
  EXPECT_EQ(changed.exit_code, 78);
  // The message names the file and both digests: the manifest's and the one read from disk.
  EXPECT_EQ(first_line(changed.err),
            "tessaline run: run-time rootfs integrity check failed (TOCTOU guard): rootfs file "
            "/etc/motd hash mismatch: manifest=" +
                util::Sha256Hex("hello\n") + " disk=" + util::Sha256Hex("hellO\n"));
  const auto changed_log = records(changed.out);
  EXPECT_NE(find_record(changed_log, "run-time re-verification failed"), nullptr);

  // An unsigned manifest on a development node passes the first check with a warning only.
  BinaryResult swapped =
      run({"--name", "web"}, node(manifest_text(), "", "devnode"), {"TESSALINE_MODE=devnode"});
  EXPECT_EQ(swapped.exit_code, 78);
  EXPECT_EQ(first_line(swapped.err),
            "tessaline run: run-time signature verification failed (TOCTOU guard): Unsigned "
            "manifest rejected in ProdMode");
  const auto logged = records(swapped.out);
  const auto* warning = find_record(logged, "verify_before_run_warning");
  ASSERT_NE(warning, nullptr) << swapped.out;
  EXPECT_EQ((*warning)["warning"],
            "Unsigned manifest allowed in DevMode - would be rejected in ProdMode");
  const auto* ok = find_record(logged, "verify_before_run_ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ((*ok)["mode"], "warn");
}

TEST_F(RunNode, FailuresEndWithTheirLineAndStatus) {
  // status is the expected exit code and line the expected first line of stderr. event is the log
  // message expected at ERROR level, or null when no record may appear at all.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    PrivateMounts mounts;
    int status;
    std::string line;
    const char* event;
  };
  // One signed node serves every case that only changes arguments.
  const PrivateMounts good = node(signed_manifest());
  // Each call writes a new manifest file through node(), so the cases stay independent.
  auto with_spec = [&](const std::string& extra) { return node(signed_manifest(), extra); };
  // The profile file is cut off mid-object. A default.json is mounted as well, yet the expected
  // error names broken.json.
  PrivateMounts broken_profile = with_spec("TESSALINE_LANDLOCK_PROFILE=broken\n");
  broken_profile.files.push_back(
      {"/etc/tessaline/landlock/broken.json", "{\"policy_id\": 1", 0644});
  broken_profile.files.push_back({"/etc/tessaline/landlock/default.json", k_system_policy, 0644});
  PrivateMounts not_executable = good;
  // This root file system holds only /etc/motd, so hashing /bin/app fails. The spec's second
  // VORIVEV_PATH line is appended after the first, and the expected error shows the later line in
  // effect.
  dir.write("partial/etc/motd", "hello\n");
  const std::string partial = dir / "partial";
  // Executable by its mode, but neither a binary nor a script.
  not_executable.files.push_back({"/etc/tess/plain", "text", 0755});

  // The statuses group the failures: 64 for missing or invalid arguments, 78 for spec, signature,
  // policy, volume and rootfs problems, and 73 for lookup and exec failures. In the "a line
  // without a key" case, the ":3" counts the comment and blank lines before the bad line.
  const std::vector<Case> cases = {
      {"no name", {}, good, 64, "tessaline run: --name is required", nullptr},
      {"a name leading out of the instance directory",
       {"--name", "../web"},
       good,
       64,
       "tessaline run: --name: invalid instance name \"../web\": \"..\" is not allowed in an "
       "instance name",
       "invalid instance name"},
      {"no spec file",
       {"--name", "db"},
       good,
       78,
       "tessaline run: spec error: instance spec not found: /etc/tessaline/containers/db.env",
       "spec load failed"},
      {"a line without a key",
       {"--name", "web"},
       {.files = {spec_file("web", "# c\n\n=value\n")}},
       78,
       "tessaline run: spec error: /etc/tessaline/containers/web.env:3: not a KEY=VALUE line",
       "spec load failed"},
      {"an unsigned manifest on a production node",
       {"--name", "web"},
       node(manifest_text()),
       78,
       "tessaline run: verify-before-run: signature verification failed for web: Unsigned "
       "manifest rejected in ProdMode",
       "verify_before_run_rejected"},
      {"a profile that does not parse",
       {"--name", "web"},
       broken_profile,
       78,
       "tessaline run: landlock policy error: landlock: policy file invalid: "
       "/etc/tessaline/landlock/broken.json: ",
       "landlock policy resolve failed"},
      {"a malformed volume",
       {"--name", "web"},
       with_spec("VOLUMES=/srv/data\n"),
       78,
       "tessaline run: volume error: parse VOLUMES: invalid volume spec: volume spec must be "
       "source:target[:options], got \"/srv/data\"",
       "volume resolution failed"},
      {"a volume whose source is missing",
       {"--name", "web"},
       with_spec("VOLUMES=/srv/none-such:/data:ro\n"),
       78,
       "tessaline run: volume error: volume[0] source check: source path does not exist: "
       "\"/srv/none-such\" (use create_source to auto-create)",
       "volume resolution failed"},
      {"a root file system that lacks a file",
       {"--name", "web"},
       with_spec("VORIVEV_PATH=" + partial + "\n"),
       78,
       "tessaline run: run-time rootfs integrity check failed (TOCTOU guard): hash /bin/app: "
       "open " +
           partial + "/bin/app: no such file or directory",
       "run-time re-verification failed"},
      {"a program not on the search path",
       {"--name", "web", "--exec", "no-such-program"},
       good,
       73,
       "tessaline run: lookup no-such-program: exec: \"no-such-program\": executable file not "
       "found in $PATH",
       "argv0 lookup failed"},
      {"a program that cannot be executed",
       {"--name", "web", "--no-apply-landlock", "--exec", "/etc/tess/plain"},
       not_executable,
       73,
       "tessaline run: exec /etc/tess/plain: exec format error",
       "exec failed"},
  };
  for (const Case& c : cases) {
    BinaryResult result = run(c.args, c.mounts);
    EXPECT_EQ(result.exit_code, c.status) << c.what << "\n" << result.err;
    const std::string line = first_line(result.err);
    // A line ending in ": " is matched as a prefix only, leaving the parser's detail after it
    // unchecked.
    if (c.line.ends_with(": ")) {
      EXPECT_TRUE(line.starts_with(c.line)) << c.what << "\n" << line;
    } else {
      EXPECT_EQ(line, c.line) << c.what;
    }
    if (c.event == nullptr) {
      EXPECT_TRUE(records(result.out).empty()) << c.what << ": nothing is read before the name";
      continue;
    }
    const auto logged = records(result.out);
    const auto* event = find_record(logged, c.event);
    ASSERT_NE(event, nullptr) << c.what << "\n" << result.out;
    // Every failure that logs must log at ERROR level.
    EXPECT_EQ((*event)["level"], "ERROR") << c.what;
  }
}

}  // namespace
}  // namespace tessaline::testing
