// Secret IDs: "sha256:" and the 64 lower-case hex digits of the envelope file's SHA-256.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::secrets {

inline constexpr std::string_view k_secret_id_prefix = "sha256:";

// The 64 digits of an ID given with or without its prefix; nothing for any other text, which
// therefore never names a secret (and never reaches a path).
std::optional<std::string> SecretIDDigits(std::string_view id);

}  // namespace tessaline::secrets
