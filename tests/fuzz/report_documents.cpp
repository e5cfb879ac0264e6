// Ledger texts of any bytes rendered in every format: the XML and HTML stay valid UTF-8 without a
// character XML 1.0 forbids, no text escapes its element, and the terminal text holds no escape
// byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "report/html_renderer.hpp"
#include "report/json_renderer.hpp"
#include "report/text_renderer.hpp"
#include "report/xccdf_renderer.hpp"
#include "util/utf8.hpp"

using namespace tessaline;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Valid UTF-8 with no character that XML 1.0 refuses.
void check_markup(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const util::DecodedRune rune = util::DecodeRune(text, pos);
    check(rune.valid);
    check(rune.rune >= 0x20 || rune.rune == '\t' || rune.rune == '\n' || rune.rune == '\r');
    check(rune.rune != 0xFFFE && rune.rune != 0xFFFF);
    pos += rune.size;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Three texts cut from the input at its first two NUL bytes.
  const size_t first = input.find('\0');
  const std::string_view a = input.substr(0, first);
  const std::string_view rest = first == std::string_view::npos ? "" : input.substr(first + 1);
  const size_t second = rest.find('\0');
  const std::string_view b = rest.substr(0, second);
  const std::string_view c = second == std::string_view::npos ? "" : rest.substr(second + 1);

  report::Report r;
  r.Title = std::string(a);
  r.GeneratedBy = std::string(b);
  report::ImageReport image;
  image.Repository = std::string(b);
  image.Tag = std::string(c);
  image.TrustLevel = std::string(a);
  image.Digest = std::string(c);
  r.Images.push_back(image);
  report::FrameworkReport framework;
  framework.Name = std::string(a);
  framework.Version = std::string(b);
  framework.Requirements.push_back(
      {std::string(b), std::string(c), "fail", true, std::string(a), std::string(c)});
  framework.Requirements.push_back({std::string(c), std::string(a), "pass", true, "", ""});
  r.Frameworks.push_back(framework);
  r.Recommendations.push_back({"high", std::string(a), std::string(b), std::string(c)});

  std::string xml;
  check(bool(report::XCCDFRenderer().Render(xml, r)));
  check_markup(xml);
  // Texts never open an element of their own: every "<" starts a tag the renderer wrote.
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const std::string_view tag = std::string_view(xml).substr(at + 1, 12);
    check(tag.substr(0, 1) == "/" || tag.substr(0, 1) == "?" || (tag[0] >= 'A' && tag[0] <= 'z'));
  }

  std::string html;
  check(bool(report::HTMLRenderer().Render(html, r)));
  check_markup(html);
  check(html.find("<script>") == html.rfind("<script>"));

  std::string json;
  check(bool(report::JSONRenderer().Render(json, r)));
  check(util::IsValidUTF8(json));
  check(json.find('<') == std::string::npos);

  std::string text;
  check(bool(report::TextRenderer(true).Render(text, r)));
  check(text.find('\x1b') == std::string::npos);
  return 0;
}
