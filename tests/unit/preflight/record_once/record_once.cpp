// Records one deployment event in the background and returns from main at once, as a lifecycle
// command does after its work: record_once <ledger URL> <timeout in ms> <manifest ID> <action>.
// The log goes to standard error as JSON lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ledger/client.hpp"
#include "logging/logger.hpp"
#include "preflight/checker.hpp"

int main(int argc, char** argv) {
  using namespace tessaline;
  if (argc != 5) {
    std::fprintf(stderr, "usage: record_once <ledger URL> <timeout ms> <manifest ID> <action>\n");
    return 64;
  }
  std::chrono::milliseconds timeout(std::atoll(argv[2]));
  auto logger = logging::New("info", "json", "stderr");
  if (!logger) return 70;
  std::shared_ptr<ledger::Client> client = ledger::NewHTTPClient(argv[1], "", timeout);
  preflight::CheckerConfig config;
  config.LedgerTimeout = timeout;
  preflight::Checker checker(client, config, *logger);
  checker.RecordDeployment(preflight::LifecycleEvent(argv[3], argv[4], "node-under-test"));
  std::printf("returned\n");
  return 0;
}
