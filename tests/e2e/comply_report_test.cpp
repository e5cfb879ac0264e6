// comply report as an operator runs it: the ledger asked, the report rendered and written whole,
// the warnings on standard error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/file_mode.hpp"
#include "support/loopback_http.hpp"
#include "support/loopback_ledger.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::testing {
namespace {

// Prepends "comply report" to the caller's arguments and runs the binary with a private
// /etc/tess/config.yaml whose ledger_url is the given URL. TESSALINE_LEDGER_TOKEN is unset, so a
// token reaches the command only through the env a test passes.
BinaryResult comply_report(const std::string& ledger_url, std::vector<std::string> args,
                           std::vector<std::string> env = {}) {
  args.insert(args.begin(), {"comply", "report"});
  PrivateMounts mounts;
  mounts.files.push_back(
      {.path = "/etc/tess/config.yaml", .content = "ledger_url: \"" + ledger_url + "\"\n"});
  return RunTessalineInPrivateMounts(
      BinaryRun{
          .args = std::move(args), .env = std::move(env), .unset_env = {"TESSALINE_LEDGER_TOKEN"}},
      mounts);
}

// A ledger with two workloads: web:1 passes its framework, db:2 fails it.
class FleetDir {
 public:
  // Writes the ledger's replies as files whose paths follow the requests counted later, for
  // example GET /v1/compliance/web:1 and v1/compliance/web:1.json.
  FleetDir() {
    dir.write("v1/workloads.json",
              R"([{"image_digest": "sha256:w", "image_name": "web:1"},
                  {"image_digest": "sha256:d", "image_name": "db:2"}])");
    dir.write(
        "v1/compliance/web:1.json",
        R"({"image_digest": "sha256:w", "frameworks": [{"framework": "NIST", "status": "pass"}],
                  "cve_summary": {"low": 2, "total": 2}, "has_sbom": true, "has_attestation": true})");
    // db:2 has a failing NIST status and a critical CVE, and its reply has neither has_sbom nor
    // has_attestation.
    dir.write(
        "v1/compliance/db:2.json",
        R"({"image_digest": "sha256:d", "frameworks": [{"framework": "NIST", "status": "fail"}],
                  "cve_summary": {"critical": 1, "total": 1}})");
    // Only web:1 gets an attestation. Its trust level is what the text table later shows cut to
    // "productio".
    dir.write("v1/attestations/web:1.json", R"({"trust_level": "production"})");
  }
  TempDir dir;
};

// ClosedPort gives a URL with nothing listening on it. The command still exits 0, writes
// demonstration data to the file, and says so only on standard error.
TEST(ComplyReport, UnreachableLedgerGivesDemonstrationDataWithAWarning) {
  ClosedPort port;
  TempDir out;
  const std::string file = out / "report.json";
  const BinaryResult result = comply_report(port.url(), {"--format", "json", "-o", file});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // With -o the report goes to the file, so nothing is printed to standard output.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Warning: the ledger could not be asked (ledger unreachable: "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("the report holds demonstration data"), std::string::npos);
  // Said last, once the file is whole.
  const std::string written = "Report written to " + file + "\n";
  // Guards the substr below, which would throw std::out_of_range if standard error were shorter
  // than the expected last line.
  ASSERT_GE(result.err.size(), written.size());
  EXPECT_EQ(result.err.substr(result.err.size() - written.size()), written);

  // The umask can only be read by setting it, so it is set to 0 and the returned mask is put back
  // at once. A new report file should get 0666 minus the mask; for example, a mask of 022 gives
  // 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(PermissionsOf(file), 0666 & ~mask);
  if (!util::LookPath("jq"))
    GTEST_SKIP() << "jq is not installed (scripts/bootstrap.sh installs it)";
  // jq -c prints the three fields as one compact array. The demonstration report claims 5 images,
  // although the ledger was never reached.
  auto jq = util::RunProcess({.argv = {"jq", "-c", "[.demo, .total_images, .title]", file}});
  ASSERT_TRUE(jq);
  EXPECT_EQ(jq->stdout_data, "[true,5,\"Tess Platform Compliance Report (Demo Data)\"]\n");
}

// The loopback ledger expects "s3cret", and the only way it can arrive is the environment
// variable. The --images value has padding and an empty entry, and the counts below show exactly
// web:1 and db:2 being fetched.
TEST(ComplyReport, LiveReportAsTextWithTheTokenOfTheEnvironment) {
  FleetDir fleet;
  LoopbackLedger ledger(fleet.dir.path().string(), LedgerOptions{.token = "s3cret"});
  const BinaryResult result =
      comply_report(ledger.url(), {"--no-color", "--title", "Fleet", "--images", " web:1 , ,db:2"},
                    {"TESSALINE_LEDGER_TOKEN=s3cret"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // With live data nothing at all is written to standard error.
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("║  Fleet "), std::string::npos);
  // One passing and one failing image give PARTIAL.
  EXPECT_NE(result.out.find("  Overall Status: PARTIAL\n"), std::string::npos);
  EXPECT_NE(result.out.find("  No framework data available.\n"), std::string::npos);
  // The trust-level column is nine characters wide, so "production" shows as "productio".
  EXPECT_NE(result.out.find("│ web:1                              │  ✓   │ productio │"),
            std::string::npos)
      << result.out;
  // --no-color means no ESC byte appears anywhere in the output.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  // Naming images with --images skips the workload list entirely.
  EXPECT_EQ(ledger.count("GET /v1/workloads"), 0u);
  EXPECT_EQ(ledger.count("GET /v1/compliance/web:1"), 1u);
  EXPECT_EQ(ledger.count("GET /v1/compliance/db:2"), 1u);
  EXPECT_EQ(ledger.take_violations(), std::vector<std::string>{});
}

// The filter "nist" matches nothing although both images carry "NIST", so matching is
// case-sensitive. An unmatched filter counts every image compliant, which gives compliant_images
// 2, and the command warns about it.
TEST(ComplyReport, FrameworkFilterThatMatchesNothingWarns) {
  FleetDir fleet;
  LoopbackLedger ledger(fleet.dir.path().string());
  const BinaryResult result =
      comply_report(ledger.url(), {"--format", "json", "--framework", "nist"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err,
            "Warning: framework filter [\"nist\"] matched no framework of any image; every image "
            "is counted compliant for it\n");
  EXPECT_NE(result.out.find("\"compliant_images\": 2,"), std::string::npos);
  // The ledger was reachable, so the report is live data.
  EXPECT_NE(result.out.find("\"demo\": false\n"), std::string::npos);
}

TEST(ComplyReport, FailuresLeaveThePreviousReportAlone) {
  FleetDir fleet;
  LoopbackLedger ledger(fleet.dir.path().string());
  TempDir out;
  const std::string file = out.write("report.html", "previous report");

  // The format is checked after the ledger was asked, and nothing is written.
  BinaryResult result = comply_report(ledger.url(), {"--format", "HTML", "-o", file});
  // Format names are case-sensitive, so "HTML" is rejected with exit 1. The single health request
  // shows the ledger was contacted before the format was checked.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("unknown format \"HTML\" (use: text, html, json, xccdf)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("Report written"), std::string::npos);
  EXPECT_EQ(ledger.count("GET /v1/health"), 1u);
  EXPECT_EQ(read_file(file), "previous report");

  // The parent directory does not exist, so creating the output fails and the earlier file is left
  // as it was.
  result = comply_report(ledger.url(), {"--format", "html", "-o", out / "missing/report.html"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("create output file: "), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Report written"), std::string::npos);

  // A report replacing an earlier one keeps its permissions.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // The file was set to 0600 above, and the XCCDF report that replaces it must keep that mode
  // rather than take the umask default.
  result = comply_report(ledger.url(), {"--format", "xccdf", "-o", file});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(file).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
  EXPECT_EQ(PermissionsOf(file), 0600u);

  // A failing workload list fails the command.
  ledger.set_reply("GET /v1/workloads", LedgerReply::Status(500, "down"));
  result = comply_report(ledger.url(), {"-o", file});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("generate report: list workloads: HTTP 500: down"), std::string::npos)
      << result.err;
  // The file still starts with the XCCDF report from the previous run, so the failed run wrote
  // nothing.
  EXPECT_EQ(read_file(file).rfind("<?xml", 0), 0u);
}

}  // namespace
}  // namespace tessaline::testing
