// Fills a compliance report from the ledger, or from the demonstration data when there is no
// ledger to ask.
#pragma once

#include <string>
#include <vector>

#include "ledger/client.hpp"
#include "report/model.hpp"
#include "util/error.hpp"

namespace tessaline::report {

struct GenerateOptions {
  // Empty: every workload the ledger lists.
  std::vector<std::string> Images;
  // Empty: every framework.
  std::vector<std::string> Frameworks;
  // Empty: k_default_title.
  std::string Title;
};

class Generator {
 public:
  // `client` may be null: the report is then the demonstration report.
  explicit Generator(ledger::Client* client) : m_client(client) {}

  // A live report when the ledger answers its health check, otherwise the demonstration report
  // (title suffixed " (Demo Data)", Demo set, DemoReason the ledger's error). Only a failing
  // workload listing fails ("list workloads: <cause>"); an image whose compliance status cannot
  // be had is left out.
  util::Result<Report> Generate(const GenerateOptions& options) const;

 private:
  util::Result<void> fill_live(Report& report, const GenerateOptions& options) const;

  ledger::Client* m_client;
};

inline Generator NewGenerator(ledger::Client* client) { return Generator(client); }

}  // namespace tessaline::report
