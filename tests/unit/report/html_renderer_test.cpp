/*
 * Tests the HTML report renderer at three levels: the small formatting helpers in the html
 * namespace by exact value, the rendered page as a strict HTML5 parser outlines it, and the page
 * as Chromium loads it. Each page test renders a fixture report to a string, writes it to a
 * temporary directory and passes the file path to an outside tool. A test skips itself when
 * python3-html5lib or chromium is absent. The outline tests read a JSON object of named facts
 * (title, sections, badge, figures, bars and so on) from html_outline.py and compare it with what
 * each fixture should produce.
 */
#include "report/html_renderer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "consumers.hpp"
#include "report/html_page.hpp"
#include "report_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::report {
namespace {

using testing::FullDemoReport;
using testing::HostileReport;
using testing::RunTool;
using testing::SmallLiveReport;

// Renders into a fresh string. A false return is recorded as a test failure, but whatever was
// written is still returned, so the caller's later checks still run and show what went wrong.
std::string render(const Report& report) {
  std::string out;
  EXPECT_TRUE(HTMLRenderer().Render(out, report));
  return out;
}

// Debian's interpreter, which has python3-html5lib (a PATH may lead to another one first).
std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// What html5lib, parsing strictly, makes of the page (see html_outline.py).
nlohmann::json outline_of(const std::string& page) {
  tessaline::testing::TempDir dir;
  const std::string file = dir.write("report.html", page);
  const auto run = RunTool(
      {python(), std::string(TESSALINE_SOURCE_DIR) + "/tests/unit/report/html_outline.py", file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Exceptions are off, so output the script leaves unparsable becomes a discarded value. The
  // callers' is_object or field checks then reject it instead of an exception aborting the run.
  return nlohmann::json::parse(run.out, nullptr, false);
}

bool have_html5lib(std::string& why) {
  const auto run = RunTool({python(), "-c", "import html5lib"});
  // Only a failed import sets why, which the callers hand to GTEST_SKIP.
  if (run.exit_code == 0) return true;
  why = "python3-html5lib is not installed (scripts/bootstrap.sh installs it)";
  return false;
}

TEST(HTMLHelpers, Table) {
  using namespace html;
  EXPECT_EQ(statusClass("fail"), "status-fail");
  EXPECT_EQ(statusClass("pass"), "status-pass");
  EXPECT_EQ(statusClass("manual"), "status-manual");
  EXPECT_EQ(statusClass("n/a"), "status-na");
  EXPECT_EQ(statusIcon("fail"), "✗");
  EXPECT_EQ(statusIcon("pass"), "✓");
  EXPECT_EQ(statusIcon("manual"), "?");
  EXPECT_EQ(statusIcon("other"), "—");
  EXPECT_EQ(boolIcon(true), "✓");
  EXPECT_EQ(boolClass(false), "status-fail");
  // scoreClass splits at 90 and 70, and each lower bound is inclusive: 90 is high, 89.99 and 70
  // are medium, and 69.9 is low.
  EXPECT_EQ(scoreClass(90), "score-high");
  EXPECT_EQ(scoreClass(89.99), "score-med");
  EXPECT_EQ(scoreClass(70), "score-med");
  EXPECT_EQ(scoreClass(69.9), "score-low");
  EXPECT_EQ(priorityClass("critical"), "priority-critical");
  EXPECT_EQ(priorityClass("medium"), "priority-medium");
  // The priority match is case-sensitive. A name it does not recognise, such as upper-case
  // CRITICAL, falls back to the low class.
  EXPECT_EQ(priorityClass("CRITICAL"), "priority-low");
  // Widths keep one decimal place, so 94.54545 becomes 94.5%.
  EXPECT_EQ(scoreWidth(94.54545), "94.5%");
  EXPECT_EQ(autoLabel(false), "Manual");
  // Division by zero yields 0 rather than infinity or NaN.
  EXPECT_EQ(divFloat(3, 0), 0);
  EXPECT_EQ(divFloat(3, 2), 1.5);
  const util::Timestamp time = testing::FixedTime();
  EXPECT_EQ(formatDate(time), "December 17, 2026 10:30 UTC");
  EXPECT_EQ(shortDate(time), "2026-12-17");
  const std::string digest = "sha256:" + std::string(64, 'a');
  // A long digest is cut to its first 19 characters plus an ellipsis: "sha256:" takes 7 of them,
  // which leaves 12 hex digits.
  EXPECT_EQ(shortDigest(digest), "sha256:aaaaaaaaaaaa…");
  // Nineteen characters is the longest string returned whole; twenty is the shortest that gets
  // cut.
  EXPECT_EQ(shortDigest(std::string(19, 'x')), std::string(19, 'x'));
  EXPECT_EQ(shortDigest(std::string(20, 'x')), std::string(19, 'x') + "…");
  // Ampersand, both angle brackets and both quote marks are escaped, and the single quote becomes
  // a numeric reference.
  EXPECT_EQ(Escape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

// The demo fixture fills every section, so this checks the structure of the whole page; a null
// parse_error means the strict parse raised nothing.
TEST(HTML, FullDemonstrationPageAsAnHTML5ParserSeesIt) {
  std::string why;
  if (!have_html5lib(why)) GTEST_SKIP() << why;
  const nlohmann::json page = outline_of(render(FullDemoReport()));
  ASSERT_TRUE(page.is_object());
  EXPECT_TRUE(page["parse_error"].is_null()) << page["parse_error"];
  EXPECT_EQ(page["title"], "Tess Platform Compliance Report (Demo Data)");
  EXPECT_EQ(page["sections"], nlohmann::json({"summary", "vulnerabilities", "fips", "frameworks",
                                              "images", "recommendations"}));
  EXPECT_EQ(page["frameworks"], 6);
  EXPECT_EQ(page["badge"], "⚠ PARTIAL COMPLIANCE");
  EXPECT_EQ(page["figures"], nlohmann::json({"60%", "Compliance Rate", "5", "Total Images", "3",
                                             "Compliant", "2", "Non-Compliant"}));
  EXPECT_EQ(page["trust"],
            nlohmann::json({"production", "production", "staging", "dev", "production"}));
  EXPECT_EQ(page["images"][3], "quorrelin/monitoring-agent:v1.2.0");
  EXPECT_EQ(page["recommendations"].size(), 7u);
  EXPECT_EQ(page["recommendations"][5],
            "HIGHComplete attestation for all deployed imagesFramework: ISO 42001 · §9.2");
  // 1, 3, 10 and 24 of 38.
  EXPECT_EQ(page["bars"], nlohmann::json({"width: 3%", "width: 8%", "width: 26%", "width: 63%"}));
  EXPECT_NE(page["demo"].get<std::string>().find("ledger unreachable: connection refused"),
            std::string::npos);
  EXPECT_EQ(page["sources"], nlohmann::json::array()) << "the page loads nothing";
  // Both the sources and handlers lists in the outline must be empty, and exactly one script
  // element may appear.
  EXPECT_EQ(page["handlers"], nlohmann::json::array());
  EXPECT_EQ(page["scripts"].size(), 1u);
}

// SmallLiveReport has no frameworks, FIPS data or recommendations, so only three sections remain.
// Its CVE summary is cleared here so that every bar has a zero total.
TEST(HTML, LiveReportHasNoFrameworkSection) {
  std::string why;
  if (!have_html5lib(why)) GTEST_SKIP() << why;
  Report report = SmallLiveReport();
  report.CVESummary = {};
  const nlohmann::json page = outline_of(render(report));
  EXPECT_TRUE(page["parse_error"].is_null()) << page["parse_error"];
  EXPECT_EQ(page["sections"], nlohmann::json({"summary", "vulnerabilities", "images"}));
  // The single image is compliant, which gives the full-compliance badge, and no demo notice
  // appears.
  EXPECT_EQ(page["badge"], "✓ COMPLIANT");
  EXPECT_TRUE(page["demo"].is_null());
  // A zero total is taken as one.
  EXPECT_EQ(page["bars"], nlohmann::json({"width: 0%", "width: 0%", "width: 0%", "width: 0%"}));
}

// Hostile text reaches the title, the heading, the image name and the trust level. The
// expectations show each control byte, DEL and each invalid UTF-8 byte arriving as one U+FFFD,
// while markup characters arrive as literal text.
TEST(HTML, HostileTextsAreShownAsText) {
  std::string why;
  if (!have_html5lib(why)) GTEST_SKIP() << why;
  const std::string html = render(HostileReport());
  const nlohmann::json page = outline_of(html);
  EXPECT_TRUE(page["parse_error"].is_null()) << page["parse_error"];
  const std::string title = std::string(testing::k_hostile) +
                            " \xEF\xBF\xBD\xEF\xBF\xBD[31m \xEF\xBF\xBD\xEF\xBF\xBD end";
  EXPECT_EQ(page["title"], title);
  EXPECT_EQ(page["h1"], title);
  EXPECT_EQ(page["images"][0], std::string(testing::k_hostile) + ":v1\xEF\xBF\xBD");
  EXPECT_EQ(page["trust"][0], "\"production\" <b>");
  const auto& tags = page["tags"];
  // Neither an img nor a b element may exist, which shows the fixture's markup stayed text.
  EXPECT_EQ(std::find(tags.begin(), tags.end(), "img"), tags.end());
  EXPECT_EQ(std::find(tags.begin(), tags.end(), "b"), tags.end());
  EXPECT_EQ(page["handlers"], nlohmann::json::array());
  EXPECT_EQ(page["scripts"].size(), 1u);
}

// The demo frameworks are appended to the hostile report so that the framework section is rendered
// too. The browser must log no console message, request nothing from outside and build no img
// element.
TEST(HTML, ChromiumShowsThePageRunningNothingAndLoadingNothing) {
  std::string why;
  if (!testing::HaveTool("chromium", why)) GTEST_SKIP() << why;
  tessaline::testing::TempDir dir;
  Report report = HostileReport();
  for (const FrameworkReport& framework : FullDemoReport().Frameworks)
    report.Frameworks.push_back(framework);
  const std::string page = dir.write("report.html", render(report));
  // A page with a script error and an outside image first shows that both are seen.
  const std::string control =
      dir.write("control.html",
                "<!DOCTYPE html><title>c</title><script>notDefined();</script>"
                "<img src=\"http://outside.example/control.png\">");
  // The control page must produce exactly one console error and at least one outside request.
  // Without this, empty results for the report could only mean the harness observes nothing.
  const testing::BrowserRun seen = testing::LoadInChromium(control, dir / "control.png", dir / "c");
  ASSERT_TRUE(seen.ran) << seen.log;
  ASSERT_EQ(seen.console.size(), 1u) << seen.log;
  EXPECT_NE(seen.console[0].find("notDefined"), std::string::npos);
  ASSERT_FALSE(seen.outside_requests.empty()) << seen.log;

  const testing::BrowserRun run = testing::LoadInChromium(page, dir / "report.png", dir / "r");
  ASSERT_TRUE(run.ran) << run.log;
  EXPECT_EQ(run.console, std::vector<std::string>{}) << "no script error, nothing blocked";
  EXPECT_EQ(run.outside_requests, std::vector<std::string>{});
  EXPECT_EQ(run.dom.find("<img"), std::string::npos);
  // The serialised DOM must hold the hostile text as escaped characters; a literal "&amp;" in the
  // text shows as "&amp;amp;".
  EXPECT_NE(run.dom.find("&lt;/script&gt;&lt;img src=http://outside.example/x "
                         "onerror=alert(1)&gt; \"q\" 'a' &amp; &amp;amp;"),
            std::string::npos);
  EXPECT_NE(run.dom.find("id=\"frameworks\""), std::string::npos);
  // The size floor and the PNG signature together show that a real image of the rendered page was
  // captured.
  ASSERT_GT(run.screenshot.size(), 20000u) << "a screenshot of a whole page";
  EXPECT_EQ(run.screenshot.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace tessaline::report
