/*
 * Finds and decodes PEM blocks by scanning for BEGIN markers at line starts. DecodePEMBlock tries
 * each candidate marker in turn with read_block. read_block parses the type line, skips optional
 * headers, finds the matching END line and base64-decodes the body. A malformed candidate makes
 * the search resume one byte past its marker. DecodePEMBlocks repeats this on the remaining text
 * until no block is left.
 */
#include "verify/pem.hpp"

#include "util/hex.hpp"

namespace tessaline::verify {

namespace {

constexpr std::string_view k_begin = "-----BEGIN ";
constexpr std::string_view k_end = "-----END ";
constexpr std::string_view k_dashes = "-----";

// The line starting at `pos` without its line ending, and the position after the line ending.
std::string_view line_at(std::string_view text, size_t pos, size_t& next) {
  size_t eol = text.find('\n', pos);
  if (eol == std::string_view::npos) {
    next = text.size();
    eol = text.size();
  } else {
    next = eol + 1;
  }
  std::string_view line = text.substr(pos, eol - pos);
  // Trailing CR, space and tab are dropped, so CRLF files and padded marker lines compare like
  // plain ones.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// Reads the block whose BEGIN marker starts at `begin`; nothing when it is malformed.
std::optional<PEMBlock> read_block(std::string_view text, size_t begin, size_t& after) {
  size_t next = 0;
  std::string_view type_line = line_at(text, begin + k_begin.size(), next);
  // For "-----BEGIN CERTIFICATE-----" the line after "BEGIN " is "CERTIFICATE-----"; stripping the
  // five dashes gives type "CERTIFICATE".
  if (type_line.size() < k_dashes.size() || !type_line.ends_with(k_dashes)) return std::nullopt;
  PEMBlock block;
  block.type = std::string(type_line.substr(0, type_line.size() - k_dashes.size()));

  // Optional "Key: Value" header lines, ended by a blank line.
  size_t body = next;
  for (;;) {
    size_t line_next = 0;
    std::string_view line = line_at(text, body, line_next);
    // A line without a colon ends the header section. A blank line is consumed only once at least
    // one header was read, so a blank line right after BEGIN stays in the body, where it is
    // skipped as white space.
    if (line.find(':') == std::string_view::npos) {
      if (block.has_headers && line.empty()) body = line_next;
      break;
    }
    block.has_headers = true;
    body = line_next;
    if (body >= text.size()) break;
  }

  // The END marker must start a line and name the same type.
  size_t end = std::string_view::npos;
  if (text.substr(body).starts_with(k_end)) {
    end = body;
  } else {
    // Searching for "\n-----END " forces the marker to start a line; end is moved past the newline
    // to the marker itself.
    const size_t found = text.find(std::string("\n").append(k_end), body);
    if (found != std::string_view::npos) end = found + 1;
  }
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view end_line = line_at(text, end + k_end.size(), after);
  // The END line must read exactly the block's type followed by five dashes. line_at has set after
  // just past that line, and DecodePEMBlock turns it into rest.
  if (end_line != std::string(block.type).append(k_dashes)) return std::nullopt;

  std::string encoded;
  encoded.reserve(end - body);
  for (char c : text.substr(body, end - body)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') encoded.push_back(c);
  }
  auto decoded = util::Base64Decode(encoded);
  if (!decoded) return std::nullopt;
  block.bytes = std::move(*decoded);
  return block;
}

}  // namespace

std::optional<PEMBlock> DecodePEMBlock(std::string_view text, std::string_view* rest) {
  size_t search = 0;
  while (search < text.size()) {
    size_t begin = std::string_view::npos;
    if (search == 0 && text.starts_with(k_begin)) {
      begin = 0;
    } else {
      const size_t found = text.find(std::string("\n").append(k_begin), search);
      if (found != std::string_view::npos) begin = found + 1;
    }
    if (begin == std::string_view::npos) break;
    size_t after = 0;
    if (auto block = read_block(text, begin, after)) {
      if (rest != nullptr) *rest = text.substr(after);
      return block;
    }
    search = begin + 1;
  }
  if (rest != nullptr) *rest = {};
  return std::nullopt;
}

std::vector<PEMBlock> DecodePEMBlocks(std::string_view text) {
  std::vector<PEMBlock> blocks;
  std::string_view rest = text;
  while (auto block = DecodePEMBlock(rest, &rest)) blocks.push_back(std::move(*block));
  return blocks;
}

}  // namespace tessaline::verify
