// Helpers shared by the manifest record tests.
#pragma once

#include <string>
#include <string_view>

#include "shared/manifest.hpp"
#include "util/error.hpp"

namespace tessaline::shared::testing {

// Decodes `json`; the test fails when decoding fails.
inline TessalineManifest decode_ok(std::string_view json) {
  TessalineManifest m;
  auto result = m.UnmarshalJSON(json);
  if (!result) ADD_FAILURE() << "decode failed: " << result.error().message() << "\n" << json;
  return m;
}

// The decoding error of `json` ("" when it decodes).
inline std::string decode_error(std::string_view json) {
  TessalineManifest m;
  auto result = m.UnmarshalJSON(json);
  return result ? std::string() : result.error().message();
}

// `json` without white space outside strings.
inline std::string compact(std::string_view json) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\') {
        out += json[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

}  // namespace tessaline::shared::testing
