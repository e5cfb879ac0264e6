#include "secrets/secure_bytes.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

namespace tessaline::secrets {

util::Result<void> InitSodium() {
  // 0 the first time, 1 when already initialised; -1 only when the library cannot work at all.
  if (sodium_init() < 0) return util::Failf("failed to initialise libsodium");
  return {};
}

SecureBytes::SecureBytes(size_t size) {
  reserve(size);
  m_size = size;
}

SecureBytes::~SecureBytes() { release(); }

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

void SecureBytes::release() {
  // sodium_free wipes the whole allocation before unmapping it.
  if (m_data != nullptr) sodium_free(m_data);
  m_data = nullptr;
  m_size = 0;
  m_capacity = 0;
}

void SecureBytes::reserve(size_t capacity) {
  if (capacity <= m_capacity && m_data != nullptr) return;
  // sodium_malloc needs the library initialised (it learns the page size there), and a buffer
  // may be wanted before anything else of libsodium is used.
  static const bool initialised = InitSodium().has_value();
  if (!initialised) throw std::bad_alloc();
  // sodium_malloc(0) may return null; keep a real allocation so data() is always usable.
  auto* fresh = static_cast<unsigned char*>(sodium_malloc(capacity == 0 ? 1 : capacity));
  if (fresh == nullptr) throw std::bad_alloc();
  std::memset(fresh, 0, capacity == 0 ? 1 : capacity);
  if (m_size > 0) std::memcpy(fresh, m_data, m_size);
  const size_t size = m_size;
  release();
  m_data = fresh;
  m_size = size;
  m_capacity = capacity == 0 ? 1 : capacity;
}

void SecureBytes::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (m_size + bytes.size() > m_capacity) {
    size_t capacity = m_capacity < 64 ? 64 : m_capacity;
    while (capacity < m_size + bytes.size()) capacity *= 2;
    reserve(capacity);
  }
  std::memcpy(m_data + m_size, bytes.data(), bytes.size());
  m_size += bytes.size();
}

void SecureBytes::truncate(size_t size) {
  if (size >= m_size) return;
  sodium_memzero(m_data + size, m_size - size);
  m_size = size;
}

}  // namespace tessaline::secrets
