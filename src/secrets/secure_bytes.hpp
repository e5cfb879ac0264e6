// Bytes that must not outlive their use: plaintext secret values and key material. The buffer is
// allocated with sodium_malloc (guard pages, excluded from core dumps where the system allows) and
// wiped when it is freed, also on every reallocation.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::secrets {

// Initialises libsodium once for the process; safe to call from several threads.
util::Result<void> InitSodium();

class SecureBytes {
 public:
  SecureBytes() = default;
  // `size` zero bytes.
  explicit SecureBytes(size_t size);
  ~SecureBytes();
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;

  unsigned char* data() { return m_data; }
  const unsigned char* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string_view view() const {
    return m_size == 0 ? std::string_view()
                       : std::string_view(reinterpret_cast<const char*>(m_data), m_size);
  }

  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Drops the bytes past `size` (wiping them); never grows.
  void truncate(size_t size);

 private:
  void reserve(size_t capacity);
  void release();

  unsigned char* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

}  // namespace tessaline::secrets
