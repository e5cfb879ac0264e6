#include "fetch/blob_digest.hpp"

#include "util/hex.hpp"
#include "util/quote.hpp"

namespace tessaline::fetch {

std::string_view StripDigestPrefix(std::string_view hash) {
  if (hash.starts_with(k_digest_prefix)) hash.remove_prefix(k_digest_prefix.size());
  return hash;
}

util::Result<std::string_view> BlobHex(std::string_view hash) {
  std::string_view hex = StripDigestPrefix(hash);
  if (hex.size() < 4) return util::Failf("invalid hash: too short");
  // The digest becomes a path below the CAS root; only hex digits keep it there (no "/", "..",
  // NUL or anything else a path could make use of).
  if (!util::IsHex(hex))
    return util::Failf("invalid hash: {} is not hexadecimal", util::Quote(hash));
  return hex;
}

std::string WithDigestPrefix(std::string_view hash) {
  if (hash.starts_with(k_digest_prefix)) return std::string(hash);
  return std::string(k_digest_prefix).append(hash);
}

}  // namespace tessaline::fetch
