// PEM blocks ("-----BEGIN TYPE-----" ... "-----END TYPE-----") found in text. Text before, between
// and after blocks is ignored, and so is a block that is malformed (mismatched END line, bad
// base64): the search goes on after its BEGIN line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::verify {

struct PEMBlock {
  std::string type;  // the text between "BEGIN " and the closing dashes
  bool has_headers = false;
  std::string bytes;  // the decoded content
};

// The first well-formed block, and the text after it in `rest` (when given).
std::optional<PEMBlock> DecodePEMBlock(std::string_view text, std::string_view* rest = nullptr);

// Every well-formed block, in order.
std::vector<PEMBlock> DecodePEMBlocks(std::string_view text);

}  // namespace tessaline::verify
