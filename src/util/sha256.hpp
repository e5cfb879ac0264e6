// SHA-256 of bytes, streamed or at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tessaline::util {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view data);
  void update(const void* data, size_t size);
  // The digest of everything written so far, as 32 raw bytes. Does not end the computation:
  // more data may be written afterwards.
  std::string digest() const;
  // digest() as 64 lower-case hexadecimal digits.
  std::string hex_digest() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

std::string Sha256Hex(std::string_view data);
std::string Sha256Raw(std::string_view data);
// The lower-case hexadecimal digest of a file's content (symbolic links followed), read in chunks.
Result<std::string> Sha256FileHex(const std::string& path);

}  // namespace tessaline::util
