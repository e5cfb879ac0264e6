/*
 * Checks that Checker::RecordDeployment hands an event to a background recording and returns
 * before the ledger answers, then logs one JSON line for success or failure. A loopback ledger
 * holds, delays or fails the POST to /v1/deployments. RecordingsInFlight and WaitForRecordings
 * observe that background work from outside the checker. The last two tests run the record_once
 * program as a child process. They check that a command returning from main straight away still
 * lets its recording finish, and that the process exits once the recording timeout passes instead
 * of waiting for an answer that never comes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "preflight/checker.hpp"
#include "preflight/recordings.hpp"
#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tessaline::preflight {
namespace {

using namespace std::chrono_literals;
using testing::LedgerReply;
using testing::LoopbackLedger;
using testing::SampleLedgerFixtures;
using testing::TempDir;

// Parses with exceptions off, so a line that is not JSON comes back discarded and is skipped
// instead of failing the test; an empty text gives an empty vector.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_discarded()) records.push_back(record);
  }
  return records;
}

// Only LedgerTimeout is set, so every other field keeps CheckerConfig's default.
CheckerConfig recording_config(std::chrono::nanoseconds timeout) {
  CheckerConfig config;
  config.LedgerTimeout = timeout;
  return config;
}

TEST(RecordDeploymentTest, ReturnsAtOnceAndRecordsInTheBackground) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // The ledger keeps the request until the test lets it go, so the call has to have returned
  // without its answer.
  ledger.set_reply("POST /v1/deployments", LedgerReply::Held());
  TempDir dir;
  auto logger = logging::New("info", "json", dir / "log.json");
  ASSERT_TRUE(logger);
  Checker checker(ledger::NewHTTPClient(ledger.url(), "", 10s), recording_config(10s), *logger);

  // The reply to this POST is held, so the call can only have returned without it; the empty log
  // file then shows that nothing is logged before the answer arrives.
  checker.RecordDeployment(LifecycleEvent("myorg/myapp-v1.2.3", "destroy", "edge-07"));
  ASSERT_TRUE(ledger.wait_for_requests(1, 30s));
  EXPECT_EQ(ledger.answered(), 0u);
  // Exactly one recording is counted while its reply is held.
  EXPECT_EQ(RecordingsInFlight(), 1u);
  EXPECT_EQ(testing::read_file(dir / "log.json"), "");

  // Releasing the held reply lets the background recording finish and write its single INFO line,
  // after which the in-flight count drops back to 0.
  ledger.release();
  ASSERT_TRUE(WaitForRecordings(30s));
  EXPECT_EQ(RecordingsInFlight(), 0u);
  auto requests = ledger.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body shows what LifecycleEvent fills in: digest, node, action and the actor "cli". The
  // remaining string fields go out empty and the timestamp as the zero time.
  EXPECT_EQ(requests[0].body,
            R"({"id":"","image_digest":"myorg/myapp-v1.2.3","image_name":"","node_id":"edge-07",)"
            R"("action":"destroy","actor":"cli","timestamp":"0001-01-01T00:00:00Z","result":""})");
  auto records = json_lines(testing::read_file(dir / "log.json"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "INFO");
  EXPECT_EQ(records[0]["msg"], "preflight: deployment event recorded");
  EXPECT_EQ(records[0]["image_digest"], "myorg/myapp-v1.2.3");
  EXPECT_EQ(records[0]["action"], "destroy");
  EXPECT_EQ(records[0]["node"], "edge-07");
}

TEST(RecordDeploymentTest, FailuresAreOnlyLogged) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // A 500 reply never reaches the caller of RecordDeployment; it appears only as one ERROR line
  // whose error field joins the operation, the HTTP status and the reply body.
  ledger.set_reply("POST /v1/deployments", LedgerReply::Status(500, "trail is read-only"));
  TempDir dir;
  auto logger = logging::New("info", "json", dir / "log.json");
  ASSERT_TRUE(logger);
  Checker checker(ledger::NewHTTPClient(ledger.url(), "", 10s), recording_config(10s), *logger);
  checker.RecordDeployment(LifecycleEvent("nginx-alpine", "stop", "edge-07"));
  ASSERT_TRUE(WaitForRecordings(30s));
  auto records = json_lines(testing::read_file(dir / "log.json"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "ERROR");
  EXPECT_EQ(records[0]["msg"], "preflight: failed to record deployment event");
  EXPECT_EQ(records[0]["image_digest"], "nginx-alpine");
  EXPECT_EQ(records[0]["action"], "stop");
  EXPECT_EQ(records[0]["error"], "record deployment: HTTP 500: trail is read-only");
}

TEST(RecordDeploymentTest, LifecycleEventAndRecordingChecker) {
  ledger::DeploymentEvent event = LifecycleEvent("nginx-alpine", "thaw", "host-1");
  ledger::DeploymentEvent want;
  want.ImageDigest = "nginx-alpine";
  want.NodeID = "host-1";
  want.Action = "thaw";
  want.Actor = "cli";
  EXPECT_EQ(event, want);

  // A recording checker has every blocking and requirement flag false and a 10 s ledger timeout.
  auto checker = NewRecordingChecker("http://ledger.example/", "key", logging::NewDiscard());
  const CheckerConfig& config = checker->config();
  EXPECT_FALSE(config.BlockCriticalCVEs || config.BlockHighCVEs || config.RequireAttestation ||
               config.RequireSBOM || config.FailOpen);
  EXPECT_EQ(config.LedgerTimeout, 10s);
}

// The command below records and returns from main straight away, as `stop` does.
util::Result<util::ProcessResult> run_record_once(const std::string& url,
                                                  std::chrono::milliseconds timeout) {
  // The arguments follow record_once's usage: ledger URL, timeout as a count of milliseconds,
  // manifest ID and action.
  util::ProcessOptions options;
  options.argv = {RECORD_ONCE_PROGRAM, url, std::to_string(timeout.count()), "nginx-alpine",
                  "stop"};
  // Only a guard against a hang; the program itself must end far sooner.
  options.timeout = 120s;
  return util::RunProcess(options);
}

TEST(RecordDeploymentTest, AShortLivedCommandLetsTheRecordingFinish) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // The answer comes well after the command's main has returned.
  ledger.set_reply("POST /v1/deployments", LedgerReply::Delayed(300ms));
  // The reply comes 300 ms after the request, well inside the 10 s timeout. The process must print
  // "returned" and still stay alive until the answer arrives, so the ledger counts it answered and
  // stderr holds the success line.
  auto run = run_record_once(ledger.url(), 10000ms);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->success()) << run->stderr_data;
  EXPECT_EQ(run->stdout_data, "returned\n");
  auto records = json_lines(run->stderr_data);
  ASSERT_EQ(records.size(), 1u) << run->stderr_data;
  EXPECT_EQ(records[0]["msg"], "preflight: deployment event recorded");
  EXPECT_EQ(records[0]["node"], "node-under-test");
  ASSERT_EQ(ledger.count("POST /v1/deployments"), 1u);
  EXPECT_EQ(ledger.answered(), 1u);
}

TEST(RecordDeploymentTest, TheExitWaitIsBoundedByTheRecordingTimeout) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // Never answered while the command runs. The limit leaves a loaded machine time to send the
  // request; the run must still end at the limit, not wait for an answer.
  ledger.set_reply("POST /v1/deployments", LedgerReply::Held());
  // With the reply held and a 2000 ms timeout, the process must exit successfully long before the
  // 120 s guard and log the failure. answered() stays 0 because the reply is never released.
  auto run = run_record_once(ledger.url(), 2000ms);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->timed_out);
  EXPECT_TRUE(run->success()) << run->stderr_data;
  auto records = json_lines(run->stderr_data);
  ASSERT_EQ(records.size(), 1u) << run->stderr_data;
  EXPECT_EQ(records[0]["msg"], "preflight: failed to record deployment event");
  EXPECT_EQ(ledger.count("POST /v1/deployments"), 1u);
  EXPECT_EQ(ledger.answered(), 0u);
}

}  // namespace
}  // namespace tessaline::preflight
