/*
 * Digests raw manifest bytes and keeps a single signed payload tied to the length and digest of
 * the bytes it came from. set replaces that one entry. find digests whatever bytes it is handed
 * and returns the payload only when both length and digest match, so changed bytes get no payload
 * rather than a stale one.
 */
#include "shared/signed_payload_cache.hpp"

#include <cstring>
#include <utility>

namespace tessaline::shared {
namespace {

constexpr uint64_t k_prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t k_prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t k_prime3 = 0x165667B19E3779F9ULL;

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint64_t rotate(uint64_t v, int bits) { return (v << bits) | (v >> (64 - bits)); }

uint64_t round(uint64_t lane, uint64_t word) {
  return rotate(lane + word * k_prime2, 31) * k_prime1;
}

uint64_t avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= k_prime2;
  h ^= h >> 29;
  h *= k_prime3;
  h ^= h >> 32;
  return h;
}

}  // namespace

uint64_t content_digest(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  // Each lane starts from its own seed; 0 - k_prime1 wraps modulo 2^64 and does not go negative.
  uint64_t lanes[4] = {k_prime1 + k_prime2, k_prime2, 0, 0 - k_prime1};
  size_t i = 0;
  // Whole 32-byte blocks feed one 8-byte word to each lane. For n = 70, two blocks cover bytes 0
  // to 63; the 8-byte loop is skipped because 64 + 8 > 70; the byte loop then takes bytes 64 to
  // 69.
  for (; i + 32 <= n; i += 32) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = round(lanes[lane], load64(p + i + 8 * lane));
  }
  // The lanes are folded in even when n < 32, in which case they still hold their seeds. Adding n
  // means inputs that differ only in length still differ here.
  uint64_t h = rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) +
               rotate(lanes[3], 18) + n * k_prime3;
  for (; i + 8 <= n; i += 8) h = rotate(h ^ round(0, load64(p + i)), 27) * k_prime1 + k_prime3;
  for (; i < n; ++i) h = rotate(h ^ (static_cast<unsigned char>(p[i]) * k_prime3), 11) * k_prime1;
  return avalanche(h);
}

void SignedPayloadCache::set(std::string_view raw, std::string payload) {
  m_entry =
      std::make_shared<const Entry>(Entry{raw.size(), content_digest(raw), std::move(payload)});
}

std::shared_ptr<const std::string> SignedPayloadCache::find(std::string_view raw) const {
  if (!m_entry || m_entry->raw_size != raw.size() || m_entry->raw_digest != content_digest(raw)) {
    return nullptr;
  }
  // The aliasing constructor shares ownership of the whole entry, so the returned payload stays
  // alive after a later set replaces m_entry.
  return std::shared_ptr<const std::string>(m_entry, &m_entry->payload);
}

}  // namespace tessaline::shared
