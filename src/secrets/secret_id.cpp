/*
 * Reduces an ID, with or without its prefix, to its 64 lower-case hex digits, or to nothing for
 * any other form.
 */
#include "secrets/secret_id.hpp"

#include "util/hex.hpp"

namespace tessaline::secrets {

std::optional<std::string> SecretIDDigits(std::string_view id) {
  if (id.starts_with(k_secret_id_prefix)) id.remove_prefix(k_secret_id_prefix.size());
  if (id.size() != 64 || !util::IsLowerHex(id)) return std::nullopt;
  return std::string(id);
}

}  // namespace tessaline::secrets
