/*
 * Supplies fixed reports and golden-file helpers for the report renderer tests. FullDemoReport
 * takes the generator's output with a null argument, SmallLiveReport builds one compliant image by
 * hand, and HostileReport starts from SmallLiveReport and fills its text fields with markup,
 * control bytes and invalid UTF-8. Each report pins GeneratedAt to one instant so that rendered
 * output can be compared exactly.
 */
#include "report_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "report/generator.hpp"

namespace tessaline::report::testing {

util::Timestamp FixedTime() {
  auto time = util::ParseRFC3339Timestamp("2026-12-17T10:30:00Z");
  return *time;
}

Report FullDemoReport() {
  // The generator's time and reason are overwritten here so that rendered pages and JSON match
  // fixed expectations.
  auto report = Generator(nullptr).Generate({});
  EXPECT_TRUE(report);
  report->GeneratedAt = FixedTime();
  report->DemoReason = "ledger unreachable: connection refused";
  return *report;
}

Report SmallLiveReport() {
  Report report;
  report.Title = "Fleet";
  report.GeneratedAt = FixedTime();
  report.GeneratedBy = std::string(k_generated_by);
  report.TotalImages = 1;
  report.CompliantImages = 1;
  // The image's Tag is left empty, which the JSON test expects to see written as "".
  ImageReport image;
  image.Digest = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  image.Repository = "registry.example/web";
  image.TrustLevel = "production";
  image.Attested = true;
  image.CVEs = {0, 0, 1, 2, 3};
  image.Frameworks = {{"NIST-800-171", true}};
  report.Images.push_back(image);
  report.CVESummary = image.CVEs;
  return report;
}

Report HostileReport() {
  Report report = SmallLiveReport();
  // \x01 and \x1b are control bytes, and \xff and \xfe are bytes that never occur in valid UTF-8.
  report.Title = std::string(k_hostile) + " \x01\x1b[31m \xff\xfe end";
  ImageReport& image = report.Images[0];
  image.Repository = std::string(k_hostile);
  image.Tag = "v1\x7f";
  // The literal is split after \x02 because a hex escape would otherwise swallow the letters b, a
  // and d. The trailing \xc3 starts a multibyte sequence that has nothing after it.
  image.Digest =
      "sha256:\x02"
      "bad\xc3";
  image.TrustLevel = "\"production\" <b>";
  report.FIPS = FIPSReport{.Enabled = true,
                           .ProviderPath = "/fips\x1b]0;x\x07.so",
                           .CMVPCertificate = "1 & 2",
                           .ValidatedAlgorithms = {"<AES>"},
                           .ProviderVerified = false};
  FrameworkReport framework;
  framework.Name = "Ledger <Framework> & \"co\"";
  framework.Version = "1'0";
  framework.Requirements = {
      {"a b", "First ]]> title", "pass", true, std::string(k_hostile), ""},
      {"a_b", "Second", "fail", true, "evidence\x03", std::string(k_hostile)},
      {"a\xe2\x80\x94"
       "b",
       "Third", "n/a", false, "e", ""},
  };
  framework.TotalChecks = 3;
  framework.AutoChecks = 2;
  framework.ManualChecks = 1;
  framework.Score = 66.66666666666667;
  report.Frameworks.push_back(framework);
  report.Recommendations.push_back({"high", std::string(k_hostile), "a b", std::string(k_hostile)});
  return report;
}

std::string ReadTestFile(const std::string& relative) {
  // The file is opened in binary mode so its bytes are read unchanged. A missing file yields an
  // empty string, which ExpectGolden reports as missing.
  std::ifstream in(std::string(TESSALINE_SOURCE_DIR) + "/tests/unit/report/" + relative,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ExpectGolden(const std::string& relative, const std::string& actual) {
  // With the variable set, the golden file is rewritten from the actual output and no comparison
  // is made, so that run passes whatever was rendered.
  if (std::getenv("TESSALINE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(std::string(TESSALINE_SOURCE_DIR) + "/tests/unit/report/" + relative,
                  std::ios::binary)
        << actual;
    return;
  }
  const std::string expected = ReadTestFile(relative);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << relative;
  EXPECT_EQ(actual, expected) << "set TESSALINE_UPDATE_GOLDEN=1 to rewrite " << relative;
}

}  // namespace tessaline::report::testing
