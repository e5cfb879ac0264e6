/*
 * Renders a Report as terminal text appended to a string. Render calls the section writers in a
 * fixed order, and each one appends through a single Writer. Writer holds only a reference to the
 * output and the colour switch. When colour is off, every escape code becomes an empty string, so
 * the layout is the same apart from the escapes. Report texts pass through ForTerminal before
 * printing, and table cells are cut and padded to fixed column widths so the box-drawn frames line
 * up.
 */
#include "report/text_renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "report/clean_text.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace tessaline::report {

namespace {

// ANSI SGR escape sequences. paint and the section writers close each coloured run with k_reset so
// a colour does not carry into the next text.
constexpr std::string_view k_reset = "\x1b[0m";
constexpr std::string_view k_bold = "\x1b[1m";
constexpr std::string_view k_dim = "\x1b[2m";
constexpr std::string_view k_red = "\x1b[31m";
constexpr std::string_view k_green = "\x1b[32m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_cyan = "\x1b[36m";

// Joins count copies of piece. A zero or negative count gives an empty string, so a title or cell
// longer than its width gets no fill: 72 - 80 = -8 dashes gives none.
std::string repeat(std::string_view piece, int64_t count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(piece.size() * static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The first `bytes` bytes of `text`, not splitting a character.
std::string_view head(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // Steps back from the cut point while the byte there is a UTF-8 continuation byte (10xxxxxx), so
  // the cut lands at a character start. For example, head("aé", 2) finds the second byte of é at
  // index 2 and returns "a".
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Longer than `limit` bytes: the first limit - 3 and "...".
std::string cut(std::string_view text, size_t limit) {
  // The limit counts bytes, and three of them are kept for the dots. A 40-byte name with limit 35
  // becomes at most its first 32 bytes plus "...", which pad then fills to the column width.
  if (text.size() <= limit) return std::string(text);
  return std::string(head(text, limit - 3)) + "...";
}

// `text` followed by spaces up to `width` characters (counting code points, not bytes).
std::string pad(std::string_view text, size_t width) {
  std::string out(text);
  // Width is measured in code points, so "✓" or "─" counts as one column though it takes three
  // bytes. Text already as wide as width or wider comes back unchanged.
  const size_t count = util::RuneCount(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

// "2024-05-01 12:00:00 UTC" and "2024-05-01".
std::string long_time(const util::Timestamp& time) {
  // Takes the date and time by fixed positions in the RFC 3339 text: the date is the first ten
  // characters, and the time is the eight after the separator at index 10.
  const std::string text = util::FormatRFC3339(time);
  return text.substr(0, 10) + " " + text.substr(11, 8) + " UTC";
}
std::string short_date(const util::Timestamp& time) {
  return util::FormatRFC3339(time).substr(0, 10);
}

// Shared by every section writer. It appends formatted text to the caller's string and empties
// colour codes when colour is off. It keeps a reference to that string, so it must not outlive it.
class Writer {
 public:
  Writer(std::string& out, bool no_color) : m_out(out), m_no_color(no_color) {}

  // All colour output goes through here, so NoColor removes every escape at once.
  std::string_view color(std::string_view code) const {
    return m_no_color ? std::string_view() : code;
  }
  // The code, the text and reset.
  std::string paint(std::string_view code, std::string_view text) const {
    return fmt::format("{}{}{}", color(code), text, color(k_reset));
  }

  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    // Formats straight onto the end of the output, with no intermediate string.
    fmt::format_to(std::back_inserter(m_out), format, std::forward<Args>(args)...);
  }

  // Top rule of a section: the title, then dashes filling 72 minus its length. "CVE SUMMARY" (11
  // bytes) gets 61 dashes. The length is in bytes, which equals columns for the ASCII titles
  // passed here.
  void section(std::string_view title) {
    put("{}┌─ {}{}{} {}{}┐{}\n", color(k_cyan), color(k_bold), title, color(k_reset), color(k_cyan),
        repeat("─", 72 - static_cast<int64_t>(title.size())), color(k_reset));
  }
  void subsection(std::string_view title) {
    put("  {}├─ {}{}\n", color(k_dim), title, color(k_reset));
  }
  // "  ┌──┬──┐" style frame line over `widths`.
  void frame(std::string_view left, std::string_view middle, std::string_view right,
             std::initializer_list<int> widths) {
    // Each width is the number of dashes over one column, with the middle piece between columns.
    // Tables pass the same width list for their top, separator and bottom lines so the joints
    // meet.
    std::string line(left);
    bool first = true;
    for (int width : widths) {
      if (!first) line += middle;
      first = false;
      line += repeat("─", width);
    }
    line += right;
    put("  {}\n", paint(k_dim, line));
  }
  // A header line: its cells between dim bars.
  void header(std::initializer_list<std::string_view> cells) {
    // Cells are written as given, so each header literal already carries its column's width,
    // spaces included.
    std::string line = "  " + paint(k_dim, "│");
    for (std::string_view cell : cells) line += std::string(cell) + paint(k_dim, "│");
    put("{}\n", line);
  }

 private:
  std::string& m_out;
  bool m_no_color;
};

// The box is 76 columns inside its corners. The title line holds two spaces, the title, and 74
// minus the title's byte length in spaces, so a 20-byte title gets 54. The caller passes a title
// already made printable.
void banner(Writer& w, const Report& report, const std::string& title) {
  w.put("{}╔{}╗{}\n", w.color(k_cyan), repeat("═", 76), w.color(k_reset));
  w.put("{}║{}  {}{}{}{}{}║{}\n", w.color(k_cyan), w.color(k_reset), w.color(k_bold), title,
        w.color(k_reset), repeat(" ", 74 - static_cast<int64_t>(title.size())), w.color(k_cyan),
        w.color(k_reset));
  w.put("{}╚{}╝{}\n\n", w.color(k_cyan), repeat("═", 76), w.color(k_reset));
  w.put("{}  Generated: {}{}\n", w.color(k_dim), long_time(report.GeneratedAt), w.color(k_reset));
  w.put("{}  By:        {}{}\n\n", w.color(k_dim), ForTerminal(report.GeneratedBy),
        w.color(k_reset));
}

void summary(Writer& w, const Report& report) {
  w.section("EXECUTIVE SUMMARY");
  const std::string_view status = report.OverallStatus();
  // Red for NON-COMPLIANT, yellow for PARTIAL, and green for any other status.
  const std::string_view status_color = status == "NON-COMPLIANT" ? k_red
                                        : status == "PARTIAL"     ? k_yellow
                                                                  : k_green;
  w.put("  Overall Status: {}{}{}{}\n", w.color(k_bold), w.color(status_color), status,
        w.color(k_reset));
  // One decimal place: a rate of 66.666 shows as 66.7%.
  w.put("  Compliance Rate: {:.1f}%\n", report.ComplianceRate());
  w.put("  Total Images: {}  │  Compliant: {}  │  Non-Compliant: {}\n\n", report.TotalImages,
        w.paint(k_green, std::to_string(report.CompliantImages)),
        w.paint(k_red, std::to_string(report.NonCompliantImages)));
}

void cve_summary(Writer& w, const Report& report) {
  w.section("CVE SUMMARY");
  // The bar is capped at 40 blocks, while the number after it is the full count. So 57 high
  // findings show 40 blocks, then 57.
  const auto bar = [&](std::string_view label, std::string_view code, int64_t count) {
    w.put("  {} {}{}{} {}\n", label, w.color(code), repeat("█", std::min<int64_t>(count, 40)),
          w.color(k_reset), count);
  };
  bar("Critical", k_red, report.CVESummary.Critical);
  bar("High    ", k_red, report.CVESummary.High);
  bar("Medium  ", k_yellow, report.CVESummary.Medium);
  bar("Low     ", k_dim, report.CVESummary.Low);
  // A rule under the four bars, then the total as stored in the summary, not a sum of the rows.
  w.put("  {}\n", w.paint(k_dim, repeat("─", 29)));
  w.put("  Total     {}\n\n", report.CVESummary.Total);
}

void fips(Writer& w, const FIPSReport& fips) {
  w.section("FIPS-140-3 STATUS");
  // Details are printed only when FIPS mode is on; otherwise a single dimmed line appears.
  if (fips.Enabled) {
    w.put("  FIPS Mode:     {}{}Enabled{}\n", w.color(k_bold), w.color(k_green), w.color(k_reset));
    const auto line = [&](std::string_view label, std::string_view prefix,
                          const std::string& value) {
      // Empty fields are left out rather than printed as blank lines. The certificate number gets
      // a "#" in front.
      if (!value.empty()) w.put("  {}{}{}\n", label, prefix, ForTerminal(value));
    };
    line("Standard:      ", "", fips.Standard);
    line("Provider:      ", "", fips.ProviderPath);
    line("CMVP Cert:     ", "#", fips.CMVPCertificate);
    line("Crypto Policy: ", "", fips.CryptoPolicy);
    w.put("  Provider OK:   {}\n",
          fips.ProviderVerified ? w.paint(k_green, "✓") : w.paint(k_red, "✗"));
    if (!fips.ValidatedAlgorithms.empty()) {
      // Each algorithm is made printable, then joined with ", ".
      std::string joined;
      for (const std::string& algorithm : fips.ValidatedAlgorithms) {
        if (!joined.empty()) joined += ", ";
        joined += ForTerminal(algorithm);
      }
      w.put("  Algorithms:    {}\n", joined);
    }
  } else {
    w.put("  FIPS Mode:     {}\n", w.paint(k_dim, "Disabled"));
  }
  w.put("\n");
}

void requirement_line(Writer& w, const Requirement& requirement) {
  std::string mark;
  // Status picks the mark: fail, manual and n/a each have their own. Any other status, "pass"
  // included, gets the green tick.
  if (requirement.Status == "fail") {
    mark = w.paint(k_red, "✗");
  } else if (requirement.Status == "manual") {
    mark = w.paint(k_yellow, "?");
  } else if (requirement.Status == "n/a") {
    mark = w.paint(k_dim, "─");
  } else {
    mark = w.paint(k_green, "✓");
  }
  // The ID is padded to 10 columns, and the name is cut to 35 bytes and padded to 35 columns. Then
  // comes [A] for an automated check, or [ ] otherwise.
  w.put("    {} {} {} {}[{}]{}\n", mark, pad(ForTerminal(requirement.ID), 10),
        pad(cut(ForTerminal(requirement.Name), 35), 35), w.color(k_dim),
        requirement.Automated ? "A" : " ", w.color(k_reset));
  // A remediation hint follows only a failed requirement that has one.
  if (requirement.Status == "fail" && !requirement.Remediation.empty())
    w.put("      {}↳ {}{}\n", w.color(k_red), ForTerminal(requirement.Remediation),
          w.color(k_reset));
}

void frameworks(Writer& w, const Report& report) {
  w.section("FRAMEWORK COMPLIANCE");
  // With no frameworks, one line replaces both the table and the per-framework lists.
  if (report.Frameworks.empty()) {
    w.put("  No framework data available.\n\n");
    return;
  }
  const std::string bar = w.paint(k_dim, "│");
  // Each data row fills these widths exactly. The score cell " {:5.1f}%" is 1 + 5 + 1 + 1 = 8
  // columns, and the auto/manual cell " {:4d}/{:<3d} " is 1 + 4 + 1 + 3 + 1 = 10.
  w.frame("┌", "┬", "┐", {22, 8, 8, 10, 7, 8});
  w.header({" Framework            ", " Status ", " Score  ", " Auto/Man ", " Total ", " Checks "});
  w.frame("├", "┼", "┤", {22, 8, 8, 10, 7, 8});
  // The name cell is a space, 20 columns and a space, matching width 22.
  for (const FrameworkReport& framework : report.Frameworks) {
    // The status cell is padded to its column's width so the bars line up with the header's.
    w.put("  {} {} {} {}   {} {:5.1f}% {} {:4d}/{:<3d} {} {:5d} {} {:5d}  {}\n", bar,
          pad(cut(ForTerminal(framework.Name), 20), 20), bar,
          framework.Compliant ? w.paint(k_green, "PASS") : w.paint(k_red, "FAIL"), bar,
          framework.Score, bar, framework.AutoChecks, framework.ManualChecks, bar,
          framework.TotalChecks, bar, framework.TotalChecks, bar);
  }
  w.frame("└", "┴", "┘", {22, 8, 8, 10, 7, 8});
  w.put("\n");
  // Then, in the same order, each framework gets a subsection headed by its name, version and
  // score, with one line per requirement.
  for (const FrameworkReport& framework : report.Frameworks) {
    w.subsection(fmt::format("{} (v{}) — Score: {:.1f}%", ForTerminal(framework.Name),
                             ForTerminal(framework.Version), framework.Score));
    for (const Requirement& requirement : framework.Requirements) requirement_line(w, requirement);
    w.put("\n");
  }
}

void images(Writer& w, const Report& report) {
  w.section("IMAGE DETAILS");
  const std::string bar = w.paint(k_dim, "│");
  // A green tick or red cross, three columns wide with its spaces.
  const auto mark = [&](bool yes) { return yes ? w.paint(k_green, " ✓ ") : w.paint(k_red, " ✗ "); };
  // Widths 36, 6, 11, 6, 6, 17 match the row cells. The name cell is 1 + 34 + 1, each mark cell 1
  // + 3 + 2, the trust cell 1 + 9 + 1, and the CVE cell 1 + 15 + 1.
  w.frame("┌", "┬", "┐", {36, 6, 11, 6, 6, 17});
  w.header({" Image                              ", " Att. ", " Trust     ", " SBOM ", " FIPS ",
            " CVEs (C/H/M/L)  "});
  w.frame("├", "┼", "┤", {36, 6, 11, 6, 6, 17});
  for (const ImageReport& image : report.Images) {
    std::string name = ForTerminal(image.Repository);
    // The tag is added after a colon only when there is one, so an untagged image shows just its
    // repository.
    if (!image.Tag.empty()) name += ":" + ForTerminal(image.Tag);
    const std::string cves = fmt::format("{}/{}/{}/{}", image.CVEs.Critical, image.CVEs.High,
                                         image.CVEs.Medium, image.CVEs.Low);
    // Critical findings colour the counts red, high ones yellow, and otherwise they stay plain. A
    // coloured count is padded by its byte length, which equals its width because it holds only
    // digits and slashes. For example, "1/12/3/0" gets 7 spaces.
    const std::string_view cve_color = image.CVEs.Critical > 0 ? k_red
                                       : image.CVEs.High > 0   ? k_yellow
                                                               : std::string_view();
    // Cells narrower than their column (the marks, a coloured CVE count) are padded to the
    // column's width, counting only the characters that show.
    w.put("  {} {} {} {}  {} {} {} {}  {} {}  {} {} {}\n", bar, pad(cut(name, 34), 34), bar,
          mark(image.Attested), bar, pad(ForTerminal(head(image.TrustLevel, 9)), 9), bar,
          mark(image.HasSBOM), bar,
          image.FIPSEnabled ? w.paint(k_green, " ✓ ") : w.paint(k_dim, " — "), bar,
          cve_color.empty()
              ? pad(cves, 15)
              : w.paint(cve_color, cves) + repeat(" ", 15 - static_cast<int64_t>(cves.size())),
          bar);
  }
  w.frame("└", "┴", "┘", {36, 6, 11, 6, 6, 17});
  w.put("\n");
}

void recommendations(Writer& w, const Report& report) {
  // The whole section, heading included, is left out when there are no recommendations.
  if (report.Recommendations.empty()) return;
  w.section("RECOMMENDATIONS");
  int index = 0;
  for (const Recommendation& recommendation : report.Recommendations) {
    // Priority is matched in lower case: critical is red, high yellow, medium cyan, anything else
    // dim. It is then printed upper-cased in brackets.
    const std::string_view code = recommendation.Priority == "critical" ? k_red
                                  : recommendation.Priority == "high"   ? k_yellow
                                  : recommendation.Priority == "medium" ? k_cyan
                                                                        : k_dim;
    // Numbered from 1 in list order.
    w.put("  {}. {}[{}]{} {}\n", ++index, w.color(code),
          ForTerminal(util::ToUpperASCII(recommendation.Priority)), w.color(k_reset),
          ForTerminal(recommendation.Action));
    // The framework line appears only when a framework is named. "§" and the requirement are
    // appended when that is set too.
    if (!recommendation.Framework.empty()) {
      w.put("     {}Framework: {}{}", w.color(k_dim), ForTerminal(recommendation.Framework),
            w.color(k_reset));
      if (!recommendation.Requirement.empty())
        w.put(" §{}", ForTerminal(recommendation.Requirement));
      w.put("\n");
    }
  }
  w.put("\n");
}

}  // namespace

// Sections are appended after whatever out already holds. The FIPS section appears only when the
// report carries FIPS data. Nothing here signals an error, so the result is always success.
util::Result<void> TextRenderer::Render(std::string& out, const Report& report) const {
  Writer w(out, NoColor);
  banner(w, report, ForTerminal(report.Title));
  summary(w, report);
  cve_summary(w, report);
  if (report.FIPS) fips(w, *report.FIPS);
  frameworks(w, report);
  images(w, report);
  recommendations(w, report);
  // A 78-dash rule, then a footer line with the date the report was generated.
  w.put("{}\n", w.paint(k_dim, repeat("─", 78)));
  w.put("{}  Generated by Tess Platform │ Quorrelin LLC │ {}{}\n", w.color(k_dim),
        short_date(report.GeneratedAt), w.color(k_reset));
  return {};
}

}  // namespace tessaline::report
