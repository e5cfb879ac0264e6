/*
 * Computes SHA-256 through an OpenSSL digest context owned by a private State. update feeds bytes
 * into the running context; digest finalizes a copy so hashing can go on, and the one-shot and
 * file helpers build on these two.
 */
#include "util/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <new>

#include "util/hex.hpp"
#include "util/read_some.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::util {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // Owns the context: it is freed when the State is destroyed, including when the constructor
  // throws after allocating it.
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// OpenSSL only fails these calls when it cannot allocate memory; that is reported the way the
// standard library reports it.
void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  m_state->ctx = EVP_MD_CTX_new();
  if (m_state->ctx == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) { update(data.data(), data.size()); }

void Sha256::update(const void* data, size_t size) {
  if (size == 0) return;
  check(EVP_DigestUpdate(m_state->ctx, data, size));
}

std::string Sha256::digest() const {
  // Finish a copy so the running state stays usable.
  State copy;
  copy.ctx = EVP_MD_CTX_new();
  if (copy.ctx == nullptr) throw std::bad_alloc();
  check(EVP_MD_CTX_copy_ex(copy.ctx, m_state->ctx));
  // Sized for any digest; length reports the 32 bytes SHA-256 actually writes, and only those are
  // returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(copy.ctx, out, &length));
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Sha256::hex_digest() const { return HexEncode(digest()); }

std::string Sha256Raw(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.digest();
}

std::string Sha256Hex(std::string_view data) { return HexEncode(Sha256Raw(data)); }

Result<std::string> Sha256FileHex(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(SysError("open", path, errno));
  Sha256 hash;
  char buffer[64 * 1024];
  // A read failure leaves the loop with an error naming `path`; end of file finishes the digest.
  for (;;) {
    TRY_ASSIGN(size_t n, ReadSome(fd.get(), buffer, sizeof buffer, path));
    if (n == 0) break;
    hash.update(buffer, n);
  }
  return hash.hex_digest();
}

}  // namespace tessaline::util
