/*
 * Tests the plain-text report renderer by rendering fixture reports and searching the output for
 * exact lines, mostly in uncoloured mode so the expected strings stay readable. Coloured output is
 * checked by stripping its escape codes and comparing the result with the uncoloured text, so the
 * layout checks made on plain output also hold for colour. Small helpers render a report, count
 * occurrences of a piece and pull out the one line holding a piece. The full demonstration report
 * is compared byte for byte with a golden file.
 */
#include "report/text_renderer.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "report_fixtures.hpp"

namespace tessaline::report {
namespace {

using testing::FullDemoReport;
using testing::SmallLiveReport;

// no_color defaults to true, so render(report) gives the uncoloured text and render(report, false)
// the coloured one; a false return from Render fails the test, but whatever was written is still
// returned.
std::string render(const Report& report, bool no_color = true) {
  std::string out;
  EXPECT_TRUE(TextRenderer(no_color).Render(out, report));
  return out;
}

// The search restarts one byte after each hit, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
    ++n;
  return n;
}

// The line of `text` that contains `piece`.
std::string line_with(const std::string& text, const std::string& piece) {
  const size_t at = text.find(piece);
  if (at == std::string::npos) return "";
  // With no line feed before the match, rfind returns npos and adding 1 wraps it to 0, the start
  // of the text; with none after it, the length npos - start takes the rest of the text.
  const size_t start = text.rfind('\n', at) + 1;
  return text.substr(start, text.find('\n', at) - start);
}

TEST(TextRenderer, FullDemonstrationReportWithoutColour) {
  testing::ExpectGolden("golden/demo_report.txt", render(FullDemoReport()));
}

TEST(TextRenderer, ColourIsTheOnlyDifference) {
  const Report report = FullDemoReport();
  const std::string plain = render(report);
  const std::string coloured = render(report, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // "\x1b[0m" is the ANSI reset sequence; more than 100 of them shows colour is applied throughout
  // the report, not in a few places.
  EXPECT_GT(count(coloured, "\x1b[0m"), 100u);
  // Every code is one of the seven, and without them the text is the uncoloured one.
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[(0|1|2|31|32|33|36)m"), ""), plain);
}

TEST(TextRenderer, ColouredLinesPutTheCodesWhereTheyBelong) {
  const std::string out = render(FullDemoReport(), false);
  EXPECT_NE(out.find("  Overall Status: \x1b[1m\x1b[33mPARTIAL\x1b[0m\n"), std::string::npos);
  EXPECT_NE(out.find("Compliant: \x1b[32m3\x1b[0m  │  Non-Compliant: \x1b[31m2\x1b[0m\n"),
            std::string::npos);
  EXPECT_NE(out.find("\x1b[36m┌─ \x1b[1mCVE SUMMARY\x1b[0m \x1b[36m─"), std::string::npos);
  EXPECT_NE(out.find("  1. \x1b[33m[HIGH]\x1b[0m Remediate 1 high-severity"), std::string::npos);
  // Only the framework label sits inside the codes; the section reference after it is printed
  // plain.
  EXPECT_NE(out.find("     \x1b[2mFramework: ISO 42001\x1b[0m §9.2\n"), std::string::npos);
}

TEST(TextRenderer, BarsAreCappedAtFortyBlocks) {
  Report report = SmallLiveReport();
  // The five counts appear as Critical, High, Medium, Low and Total; 100 tests the cap, 0 and -2
  // show that a zero or negative count draws no bar, and 101 shows the total never gets one.
  report.CVESummary = {100, 0, 3, -2, 101};
  const std::string out = render(report);
  EXPECT_NE(out.find("  Critical " +
                     [] {
                       std::string bar;
                       for (int i = 0; i < 40; ++i) bar += "█";
                       return bar;
                     }() +
                     " 100\n"),
            std::string::npos);
  // Each label is padded to nine columns, then comes the bar, then one space before the count, so
  // an empty bar leaves "High" followed by six spaces.
  EXPECT_NE(out.find("  High      0\n"), std::string::npos);
  EXPECT_NE(out.find("  Medium   ███ 3\n"), std::string::npos);
  EXPECT_NE(out.find("  Low       -2\n"), std::string::npos);
  EXPECT_NE(out.find("  Total     101\n"), std::string::npos);
}

TEST(TextRenderer, BannerPadsShortTitlesOnly) {
  Report report = SmallLiveReport();
  // Titles are padded to 74 columns after the two leading spaces: 74 x's get no padding, 80 y's
  // are neither padded nor cut, and "Short" gets 69 spaces.
  report.Title = std::string(74, 'x');
  EXPECT_NE(render(report).find("║  " + report.Title + "║\n"), std::string::npos);
  report.Title = std::string(80, 'y');
  EXPECT_NE(render(report).find("║  " + report.Title + "║\n"), std::string::npos);
  report.Title = "Short";
  EXPECT_NE(render(report).find("║  Short" + std::string(69, ' ') + "║\n"), std::string::npos);
}

TEST(TextRenderer, LongNamesAreCut) {
  Report report = SmallLiveReport();
  FrameworkReport framework;
  framework.Name = "A Framework Of 25 Letters";
  framework.Version = "1";
  framework.Requirements.push_back(
      {"R-1", "A requirement title of forty characters!", "pass", true, "e", ""});
  framework.Requirements.push_back({"R-2", "Broken", "fail", true, "e", "Fix it"});
  report.Frameworks.push_back(framework);
  framework.Name = "Iron Bank Registry";
  report.Frameworks.push_back(framework);
  report.Images[0].Repository = "registry.example/a-repository-name-of-many-letters";
  report.Images[0].Tag = "v1";
  const std::string out = render(report);
  // The 25-letter name is cut to 17 letters plus "..." to fill a 20-column cell, while the
  // 18-letter name is padded with two spaces.
  EXPECT_NE(out.find("│ A Framework Of 25... │"), std::string::npos);
  EXPECT_NE(out.find("│ Iron Bank Registry   │"), std::string::npos);
  // Requirement titles are cut to 32 characters plus "..." to fill 35 columns; the short failing
  // title is padded instead, and its remediation follows on its own line after ↳.
  EXPECT_NE(out.find("    ✓ R-1        A requirement title of forty cha... [A]\n"),
            std::string::npos);
  EXPECT_NE(out.find("    ✗ R-2        Broken                              [A]\n"
                     "      ↳ Fix it\n"),
            std::string::npos);
  // The reference column is 34 wide, here 31 characters of the repository plus "...".
  EXPECT_NE(out.find("│ registry.example/a-repository-n... │"), std::string::npos);
  EXPECT_EQ(out.find("No framework data available."), std::string::npos);
}

TEST(TextRenderer, ImageRowCells) {
  Report report = SmallLiveReport();
  ImageReport second = report.Images[0];
  second.Repository = "db";
  second.Tag = "15";
  second.Attested = false;
  second.TrustLevel = "dev";
  second.FIPSEnabled = true;
  second.CVEs = {0, 4, 0, 1, 5};
  report.Images.push_back(second);
  const std::string out = render(report);
  // The reference is padded to 34 columns, and the trust level "production" is cut to nine
  // characters with no ellipsis.
  EXPECT_EQ(line_with(out, "registry.example/web"),
            "  │ registry.example/web               │  ✓   │ productio │  ✗   │  —   │ 0/0/1/2     "
            "    │");
  EXPECT_EQ(line_with(out, "│ db:15"),
            "  │ db:15                              │  ✗   │ dev       │  ✗   │  ✓   │ 0/4/0/1     "
            "    │");
  // Rows line up with the header whatever the colours.
  const std::string coloured = render(report, false);
  const std::string header = line_with(coloured, "CVEs (C/H/M/L)");
  const std::string row = line_with(coloured, "db:15");
  const auto visible = [](const std::string& text) {
    return std::regex_replace(text, std::regex("\x1b\\[[0-9]+m"), "");
  };
  // │, ✓ and ✗ each take three bytes of UTF-8 but one column, so subtracting two per symbol turns
  // byte lengths into column counts; the row holds three such symbols the header lacks, ✗, ✗ and
  // ✓, hence the extra 2 * 3.
  EXPECT_EQ(visible(header).size() - count(visible(header), "│") * 2,
            visible(row).size() - count(visible(row), "│") * 2 - 2 * 3);
  // The colour wraps only the CVE text; the padding after it stays outside the codes, so the cell
  // keeps its uncoloured width.
  EXPECT_NE(row.find("\x1b[33m0/4/0/1\x1b[0m        "), std::string::npos);
}

TEST(TextRenderer, SectionsThatOnlyAppearWithData) {
  const std::string live = render(SmallLiveReport());
  EXPECT_NE(live.find("FRAMEWORK COMPLIANCE"), std::string::npos);
  // The framework heading is printed even with no frameworks, followed by this placeholder, while
  // the recommendations and FIPS sections are left out entirely.
  EXPECT_NE(live.find("  No framework data available.\n\n"), std::string::npos);
  EXPECT_EQ(live.find("RECOMMENDATIONS"), std::string::npos);
  EXPECT_EQ(live.find("FIPS-140-3 STATUS"), std::string::npos);
  EXPECT_NE(live.find("  Overall Status: COMPLIANT\n  Compliance Rate: 100.0%\n"),
            std::string::npos);

  Report disabled = SmallLiveReport();
  // Setting an empty FIPSReport brings the FIPS section back, showing the mode as disabled.
  disabled.FIPS = FIPSReport{};
  EXPECT_NE(render(disabled).find("  FIPS Mode:     Disabled\n\n"), std::string::npos);

  Report empty = SmallLiveReport();
  // Zero images give a 0.0% rate and a non-compliant status.
  empty.Images.clear();
  empty.TotalImages = empty.CompliantImages = 0;
  EXPECT_NE(render(empty).find("  Overall Status: NON-COMPLIANT\n  Compliance Rate: 0.0%\n"),
            std::string::npos);
}

TEST(TextRenderer, ControlCharactersFromOutsideAreShownEscaped) {
  Report report = SmallLiveReport();
  // Control bytes from report data are written as visible escapes, ESC as \x1b, BEL as \a and line
  // feed as \n, so a title or repository cannot move the cursor or start a new row.
  report.Title = "Title\x1b[2J";
  report.Images[0].Repository = "evil\x1b]0;owned\x07\nrow";
  // 0x9b on its own is not valid UTF-8, and it is also shown as a \x9b escape.
  report.Images[0].TrustLevel =
      "\x9b"
      "31m";
  const std::string out = render(report);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_NE(out.find("Title\\x1b[2J"), std::string::npos);
  EXPECT_NE(out.find("evil\\x1b]0;owned\\a\\nrow"), std::string::npos);
  EXPECT_NE(out.find("\\x9b31m"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::report
