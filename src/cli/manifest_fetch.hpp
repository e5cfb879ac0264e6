// Downloading one manifest from the manifest server.
#pragma once

#include <cstddef>
#include <string>

#include "http/client.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

// The largest manifest accepted; a longer body is cut here and then fails the JSON check.
inline constexpr size_t k_max_manifest_bytes = 52428800;
// How much of an unexpected answer's body ends up in the error.
inline constexpr size_t k_max_error_body_bytes = 1024;

// GETs `url` (with "Authorization: Bearer <token>" when `token` is non-empty) and returns the body
// of a 200 answer, which must be one JSON object. Errors: "failed to create request: ...",
// "request failed: ...", "failed to read response: ...", "invalid manifest format: not valid
// JSON", "authentication required - use --private --token <token>", "access denied - check your
// auth token", "image not found (HTTP 404)", "HTTP <status>: <start of the body>".
util::Result<std::string> fetchManifest(const std::string& url, const std::string& token,
                                        http::HttpClient& client);
// The same through a client of its own with a 30-second limit per request.
util::Result<std::string> fetchManifest(const std::string& url, const std::string& token);

// Whether `data` is exactly one JSON object (surrounding white space allowed).
bool IsJSONObject(std::string_view data);

}  // namespace tessaline::cli
