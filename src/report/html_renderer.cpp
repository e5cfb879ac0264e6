/*
 * Writes the whole report as one HTML page into the caller's string through Page, which appends
 * fixed markup as it is, formats values with fmt, or escapes report text. Render calls the section
 * writers in page order, from head to footer, and leaves out fips, frameworks and recommendations
 * when the report has none. Report strings reach the page only through Page::text or html::Escape,
 * because put copies its arguments without escaping. The content security policy written by head
 * carries the SHA-256 of k_script, and footer emits k_script unchanged, so the script runs only
 * while the two agree.
 */
#include "report/html_renderer.hpp"

#include <fmt/format.h>

#include <iterator>

#include "report/html_page.hpp"
#include "util/sha256.hpp"
#include "util/strings.hpp"

namespace tessaline::report {

namespace {

using html::Escape;

// Goes inside a style element in head. The policy's style-src 'unsafe-inline' admits it, and also
// admits the style attributes that set bar widths. The .framework.open rules are what the script's
// class toggle shows and hides.
constexpr std::string_view k_style = R"CSS(
:root { --bg: #0f1419; --card: #1a2029; --border: #2a3340; --text: #e6e9ee; --muted: #8b95a5;
  --green: #3fb950; --amber: #d29922; --red: #f85149; --blue: #58a6ff; }
* { box-sizing: border-box; }
body { margin: 0; padding: 32px; background: var(--bg); color: var(--text);
  font: 14px/1.5 -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; }
header { display: flex; align-items: center; gap: 16px; margin-bottom: 24px; }
.logo { width: 48px; height: 48px; border-radius: 10px; background: var(--blue); color: var(--bg);
  display: flex; align-items: center; justify-content: center; font-size: 28px; font-weight: 700; }
h1 { margin: 0; font-size: 24px; } h2 { margin: 0 0 16px; font-size: 18px; }
.subtitle, .meta, .muted { color: var(--muted); }
.card { background: var(--card); border: 1px solid var(--border); border-radius: 10px;
  padding: 20px; margin-bottom: 20px; }
.demo { border-color: var(--amber); color: var(--amber); }
.badge { display: inline-block; padding: 2px 10px; border-radius: 12px; font-weight: 600;
  font-size: 12px; border: 1px solid currentColor; }
.badge-large { font-size: 16px; padding: 6px 16px; }
.status-pass, .trust-production { color: var(--green); } .status-fail { color: var(--red); }
.status-manual, .trust-staging { color: var(--amber); } .status-na, .trust-other { color: var(--muted); }
.figures { display: flex; gap: 32px; margin-top: 16px; }
.figure .value { font-size: 28px; font-weight: 700; } .figure .label { color: var(--muted); }
.bar-row { display: flex; align-items: center; gap: 12px; margin: 6px 0; }
.bar-label { width: 70px; } .bar-track { flex: 1; background: var(--bg); border-radius: 4px; height: 20px; }
.bar { height: 20px; border-radius: 4px; color: var(--bg); font-size: 12px; font-weight: 600;
  padding-left: 6px; line-height: 20px; overflow: hidden; }
.sev-critical { background: var(--red); } .sev-high { background: #db6d28; }
.sev-medium { background: var(--amber); } .sev-low { background: var(--blue); }
.bar-count { width: 40px; text-align: right; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 8px; border-bottom: 1px solid var(--border); vertical-align: top; }
th { color: var(--muted); font-weight: 600; }
.fail-count { color: var(--red); font-weight: 700; }
.framework { border: 1px solid var(--border); border-radius: 8px; margin-bottom: 12px; }
.framework-header { display: flex; align-items: center; gap: 12px; padding: 12px; cursor: pointer; }
.framework-body { display: none; padding: 0 12px 12px; }
.framework.open .framework-body { display: block; }
.framework.open .toggle { transform: rotate(90deg); }
.toggle { display: inline-block; transition: transform 0.15s; }
.score { margin-left: auto; display: flex; align-items: center; gap: 8px; }
.score-track { width: 120px; height: 8px; background: var(--bg); border-radius: 4px; }
.score-bar { height: 8px; border-radius: 4px; }
.score-high { background: var(--green); } .score-med { background: var(--amber); }
.score-low { background: var(--red); }
.remediation td { color: var(--amber); }
.recommendation { padding: 10px 0; border-bottom: 1px solid var(--border); }
.priority { font-weight: 700; margin-right: 8px; }
.priority-critical { color: var(--red); } .priority-high { color: var(--amber); }
.priority-medium { color: var(--blue); } .priority-low { color: var(--muted); }
footer { color: var(--muted); text-align: center; margin-top: 32px; }
)CSS";

// The page's only script: a click on a framework header toggles 'open' on its parent .framework.
// Its exact bytes, newlines included, are hashed into the policy, so any edit here changes the
// hash automatically.
constexpr std::string_view k_script = R"JS(
document.querySelectorAll('.framework-header').forEach(function (header) {
  header.addEventListener('click', function () {
    header.parentElement.classList.toggle('open');
  });
});
)JS";

// Returns the standard Base64 text of the SHA-256 of text, which the policy's 'sha256-' source
// needs. A 32-byte digest gives ten full 3-byte groups, which are 40 characters, plus a 2-byte
// tail written as three characters and one '=', 44 characters in all.
std::string sha256_base64(std::string_view text) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string raw = util::Sha256Raw(text);
  // Reads byte i as unsigned so that high bytes are not sign-extended before the shifts.
  const auto digest = [&](size_t i) { return uint32_t{static_cast<unsigned char>(raw[i])}; };
  std::string out;
  size_t i = 0;
  // Each group of 3 bytes becomes a 24-bit value, which is split into four 6-bit indexes into
  // k_alphabet.
  for (; i + 3 <= raw.size(); i += 3) {
    const uint32_t n = (digest(i) << 16) | (digest(i + 1) << 8) | digest(i + 2);
    out += k_alphabet[(n >> 18) & 63];
    out += k_alphabet[(n >> 12) & 63];
    out += k_alphabet[(n >> 6) & 63];
    out += k_alphabet[n & 63];
  }
  // 32 bytes: two left over.
  const uint32_t n = (digest(i) << 16) | (digest(i + 1) << 8);
  // The missing third byte counts as zero, so the third character holds only the low four bits of
  // the second byte. A single '=' then pads the group to four characters.
  out += k_alphabet[(n >> 18) & 63];
  out += k_alphabet[(n >> 12) & 63];
  out += k_alphabet[(n >> 6) & 63];
  out += '=';
  return out;
}

// Writes into a string it does not own, so that string must outlive the Page. raw and put write
// exactly what they are given, and text escapes.
class Page {
 public:
  explicit Page(std::string& out) : m_out(out) {}
  template <typename... Args>
  void put(fmt::format_string<Args...> format, Args&&... args) {
    // fmt checks the format string against the argument types at compile time. The result goes
    // onto the end of m_out unescaped.
    fmt::format_to(std::back_inserter(m_out), format, std::forward<Args>(args)...);
  }
  void raw(std::string_view text) { m_out += text; }
  // The path for strings taken from the report. It keeps them as text both inside elements and
  // inside quoted attributes.
  void text(std::string_view text) { html::AppendEscaped(m_out, text); }

 private:
  std::string& m_out;
};

// Every status other than COMPLIANT or PARTIAL falls to the failing badge, whether it is
// NON-COMPLIANT or unknown. overall_class below maps the same three cases to their colour classes.
std::string_view overall_badge(std::string_view status) {
  if (status == "COMPLIANT") return "✓ COMPLIANT";
  if (status == "PARTIAL") return "⚠ PARTIAL COMPLIANCE";
  return "✗ NON-COMPLIANT";
}

std::string_view overall_class(std::string_view status) {
  if (status == "COMPLIANT") return "status-pass";
  if (status == "PARTIAL") return "status-manual";
  return "status-fail";
}

// Must run first. It leaves body open for the later sections, and footer closes it.
void head(Page& page, const Report& report) {
  page.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
  // default-src 'none' blocks every load that is not named here. The script is allowed only by its
  // hash, and base-uri and form-action are shut.
  page.put(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'sha256-{}'; base-uri 'none'; form-action 'none'\">\n",
      sha256_base64(k_script));
  page.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.text(report.Title);
  page.raw("</title>\n<style>");
  page.raw(k_style);
  page.raw("</style>\n</head>\n<body>\n");
}

void banner(Page& page, const Report& report) {
  page.raw("<header>\n<div class=\"logo\">T</div>\n<div>\n<h1>");
  page.text(report.Title);
  page.raw("</h1>\n<div class=\"subtitle\">Tess Platform Compliance Assessment</div>\n");
  // put does not escape, so formatDate's output is passed through Escape first.
  page.put("<div class=\"meta\">Generated {} by ", Escape(html::formatDate(report.GeneratedAt)));
  page.text(report.GeneratedBy);
  page.raw("</div>\n</div>\n</header>\n");
  // Written only for demonstration reports, followed by the escaped DemoReason.
  if (report.Demo) {
    page.raw(
        "<div class=\"card demo\" id=\"demo-notice\"><strong>Demonstration data.</strong> The "
        "ledger could not be asked, so every result below is invented to preview the layout: ");
    page.text(report.DemoReason);
    page.raw("</div>\n");
  }
}

void summary(Page& page, const Report& report) {
  const std::string_view status = report.OverallStatus();
  page.raw("<section class=\"card\" id=\"summary\">\n<h2>Executive Summary</h2>\n");
  page.put("<span class=\"badge badge-large {}\">{}</span>\n", overall_class(status),
           overall_badge(status));
  // {:.0f} rounds the rate: 2 compliant images out of 3 give 66.67, which shows as "67%".
  page.put(
      "<div class=\"figures\">\n"
      "<div class=\"figure\"><div class=\"value\">{:.0f}%</div><div class=\"label\">Compliance "
      "Rate</div></div>\n"
      "<div class=\"figure\"><div class=\"value\">{}</div><div class=\"label\">Total "
      "Images</div></div>\n"
      "<div class=\"figure\"><div class=\"value status-pass\">{}</div><div "
      "class=\"label\">Compliant</div></div>\n"
      "<div class=\"figure\"><div class=\"value status-fail\">{}</div><div "
      "class=\"label\">Non-Compliant</div></div>\n"
      "</div>\n</section>\n",
      report.ComplianceRate(), report.TotalImages, report.CompliantImages,
      report.NonCompliantImages);
}

void vulnerabilities(Page& page, const Report& report) {
  const CVESummary& cves = report.CVESummary;
  // A total of zero is replaced by 1, so the width division never has a zero divisor.
  const double total = cves.Total == 0 ? 1 : static_cast<double>(cves.Total);
  page.raw("<section class=\"card\" id=\"vulnerabilities\">\n<h2>Vulnerability Summary</h2>\n");
  const auto bar = [&](std::string_view label, std::string_view severity, int64_t count) {
    // Width is the share of all CVEs in percent: 3 critical out of 12 give 300 / 12 = 25, written
    // as width: 25%.
    const double width = html::divFloat(static_cast<double>(count) * 100, total);
    page.put(
        "<div class=\"bar-row\"><span class=\"bar-label\">{}</span><div class=\"bar-track\"><div "
        "class=\"bar sev-{}\" style=\"width: {:.0f}%\">",
        label, severity, width);
    // The count appears inside the bar only when it is positive, so an empty bar holds no text.
    // bar-count repeats the count on the right in every case.
    if (count > 0) page.put("{}", count);
    page.put("</div></div><span class=\"bar-count\">{}</span></div>\n", count);
  };
  bar("Critical", "critical", cves.Critical);
  bar("High", "high", cves.High);
  bar("Medium", "medium", cves.Medium);
  bar("Low", "low", cves.Low);
  page.put("<div class=\"muted\">Total: <strong>{}</strong> CVEs</div>\n</section>\n", cves.Total);
}

// Render calls this only when the report's optional FIPS posture is set.
void fips(Page& page, const FIPSReport& fips) {
  page.raw("<section class=\"card\" id=\"fips\">\n<h2>FIPS-140-3 Cryptographic Module</h2>\n");
  // A disabled module shows only the badge, and its other fields are skipped even when they are
  // filled.
  if (!fips.Enabled) {
    page.raw("<span class=\"badge status-na\">— DISABLED</span>\n</section>\n");
    return;
  }
  page.raw("<span class=\"badge status-pass\">✓ ENABLED</span>\n<table>\n");
  // Skips the row entirely when value is empty. prefix is fixed markup, such as the '#' before the
  // certificate number, and is written ahead of the escaped value.
  const auto row = [&](std::string_view label, std::string_view prefix, const std::string& value) {
    if (value.empty()) return;
    page.put("<tr><th>{}</th><td>{}", label, prefix);
    page.text(value);
    page.raw("</td></tr>\n");
  };
  row("Standard", "", fips.Standard);
  row("Provider", "", fips.ProviderPath);
  row("CMVP Certificate", "#", fips.CMVPCertificate);
  row("Crypto Policy", "", fips.CryptoPolicy);
  page.put("<tr><th>Provider Verified</th><td class=\"{}\">{}</td></tr>\n",
           html::boolClass(fips.ProviderVerified), html::boolIcon(fips.ProviderVerified));
  // The algorithms are joined with ", " and escaped once as a whole. An empty list still produces
  // the row, with an empty cell.
  std::string algorithms;
  for (const std::string& algorithm : fips.ValidatedAlgorithms) {
    if (!algorithms.empty()) algorithms += ", ";
    algorithms += algorithm;
  }
  page.raw("<tr><th>Validated Algorithms</th><td>");
  page.text(algorithms);
  page.raw("</td></tr>\n</table>\n</section>\n");
}

void frameworks(Page& page, const Report& report) {
  page.raw("<section class=\"card\" id=\"frameworks\">\n<h2>Framework Compliance</h2>\n");
  // Each framework becomes a panel with a clickable header and a body that stays hidden until the
  // script adds 'open'.
  for (const FrameworkReport& framework : report.Frameworks) {
    page.raw("<div class=\"framework\">\n<div class=\"framework-header\">");
    page.put("<span class=\"toggle\">▶</span><span class=\"badge {}\">{}</span><strong>",
             html::boolClass(framework.Compliant), framework.Compliant ? "✓ PASS" : "✗ FAIL");
    page.text(framework.Name);
    page.raw("</strong><span class=\"muted\">v");
    page.text(framework.Version);
    page.put("</span><span class=\"muted\">{} auto / {} manual</span>", framework.AutoChecks,
             framework.ManualChecks);
    // The score is printed with one decimal, coloured by scoreClass, and drawn at the CSS width
    // from scoreWidth, so 94.5 gives "94.5%".
    page.put(
        "<span class=\"score\">{:.1f}%<span class=\"score-track\"><span class=\"score-bar {}\" "
        "style=\"display: block; width: {}\"></span></span></span>",
        framework.Score, html::scoreClass(framework.Score), html::scoreWidth(framework.Score));
    page.raw(
        "</div>\n<div class=\"framework-body\">\n<table>\n<tr><th>Status</th><th>ID</th>"
        "<th>Requirement</th><th>Type</th><th>Evidence</th></tr>\n");
    for (const Requirement& requirement : framework.Requirements) {
      page.put("<tr><td><span class=\"badge {}\">{}</span></td><td>",
               html::statusClass(requirement.Status), html::statusIcon(requirement.Status));
      page.text(requirement.ID);
      page.raw("</td><td>");
      page.text(requirement.Name);
      page.put("</td><td>{}</td><td>", html::autoLabel(requirement.Automated));
      page.text(requirement.Evidence);
      page.raw("</td></tr>\n");
      // The remediation row follows only when the status is exactly "fail" and the remediation is
      // not empty. Its empty first cell plus colspan 4 span the table's five columns.
      if (requirement.Status == "fail" && !requirement.Remediation.empty()) {
        page.raw(
            "<tr class=\"remediation\"><td></td><td colspan=\"4\">↳ "
            "<strong>Remediation:</strong> ");
        page.text(requirement.Remediation);
        page.raw("</td></tr>\n");
      }
    }
    page.raw("</table>\n</div>\n</div>\n");
  }
  page.raw("</section>\n");
}

// Matches are exact and case-sensitive. Any other trust level, including an empty one, gets the
// muted colour.
std::string_view trust_class(std::string_view trust) {
  if (trust == "production") return "trust-production";
  if (trust == "staging") return "trust-staging";
  return "trust-other";
}

void images(Page& page, const Report& report) {
  page.raw(
      "<section class=\"card\" id=\"images\">\n<h2>Container Image Details</h2>\n<table>\n"
      "<tr><th>Image</th><th>Attested</th><th>Trust Level</th><th>SBOM</th><th>FIPS</th>"
      "<th>Critical</th><th>High</th><th>Medium</th><th>Low</th></tr>\n");
  // The images table is written even when there are no images; in that case it holds only the
  // header row.
  for (const ImageReport& image : report.Images) {
    page.raw("<tr><td><strong>");
    page.text(image.Repository);
    // An image without a tag shows no trailing colon.
    if (!image.Tag.empty()) {
      page.raw(":");
      page.text(image.Tag);
    }
    page.raw("</strong><div class=\"muted\">");
    page.text(html::shortDigest(image.Digest));
    page.put("</div></td><td class=\"{}\">{}</td><td><span class=\"badge {}\">",
             html::boolClass(image.Attested), html::boolIcon(image.Attested),
             trust_class(image.TrustLevel));
    page.text(image.TrustLevel);
    // The Critical and High cells get the red fail-count class when they are positive. Medium and
    // Low are written as plain numbers.
    page.put(
        "</span></td><td class=\"{}\">{}</td><td class=\"{}\">{}</td>"
        "<td{}>{}</td><td{}>{}</td><td>{}</td><td>{}</td></tr>\n",
        html::boolClass(image.HasSBOM), html::boolIcon(image.HasSBOM),
        html::boolClass(image.FIPSEnabled), html::boolIcon(image.FIPSEnabled),
        image.CVEs.Critical > 0 ? " class=\"fail-count\"" : "", image.CVEs.Critical,
        image.CVEs.High > 0 ? " class=\"fail-count\"" : "", image.CVEs.High, image.CVEs.Medium,
        image.CVEs.Low);
  }
  page.raw("</table>\n</section>\n");
}

void recommendations(Page& page, const Report& report) {
  page.raw("<section class=\"card\" id=\"recommendations\">\n<h2>Recommendations</h2>\n");
  for (const Recommendation& recommendation : report.Recommendations) {
    page.put("<div class=\"recommendation\"><span class=\"priority {}\">",
             html::priorityClass(recommendation.Priority));
    // The displayed priority is upper-cased, but the class is chosen from the original text.
    page.text(util::ToUpperASCII(recommendation.Priority));
    page.raw("</span>");
    page.text(recommendation.Action);
    // The context line appears when either the framework or the requirement is set. "Framework: "
    // is written even if only the requirement is set, and the § mark appears only when there is a
    // requirement.
    if (!recommendation.Framework.empty() || !recommendation.Requirement.empty()) {
      page.raw("<div class=\"muted\">Framework: ");
      page.text(recommendation.Framework);
      if (!recommendation.Requirement.empty()) {
        page.raw(" · §");
        page.text(recommendation.Requirement);
      }
      page.raw("</div>");
    }
    page.raw("</div>\n");
  }
  page.raw("</section>\n");
}

// Must run last. It writes the dated footer, then the script, then the closing body and html tags.
void footer(Page& page, const Report& report) {
  page.put(
      "<footer>\n<div>Generated by <strong>Tess Platform</strong> · <strong>Quorrelin "
      "LLC</strong> · {}</div>\n<div>This report is generated automatically from attestation and "
      "compliance data stored in Tallowmere. Manual checks require evidence outside the "
      "system.</div>\n</footer>\n",
      Escape(html::shortDate(report.GeneratedAt)));
  // Nothing is written around k_script, because the policy's hash covers the element's exact
  // content.
  page.raw("<script>");
  page.raw(k_script);
  page.raw("</script>\n</body>\n</html>\n");
}

}  // namespace

// Appends to out instead of replacing it, and returns success in every case. The order of the
// calls below is the order of the page.
util::Result<void> HTMLRenderer::Render(std::string& out, const Report& report) const {
  Page page(out);
  head(page, report);
  banner(page, report);
  summary(page, report);
  vulnerabilities(page, report);
  if (report.FIPS) fips(page, *report.FIPS);
  if (!report.Frameworks.empty()) frameworks(page, report);
  images(page, report);
  if (!report.Recommendations.empty()) recommendations(page, report);
  footer(page, report);
  return {};
}

}  // namespace tessaline::report
