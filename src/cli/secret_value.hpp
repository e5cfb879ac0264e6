// Where a secret value comes from when it is created: a file, or standard input read as lines.
// Both are read into wiped memory and bounded by the largest value the store takes.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

#include "secrets/secure_bytes.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

// The longest input line, its line feed included.
inline constexpr size_t k_max_secret_line = 65536;

// The whole content of `path`, byte for byte. Pipes are read to their end, so process
// substitution works; more than `max_size` bytes fail with "read <path>: file is larger than
// <max_size> bytes".
util::Result<secrets::SecureBytes> ReadSecretValueFile(const std::string& path, size_t max_size);

// Standard input read line by line to its end and joined with line feeds: a final line feed is
// not kept and a carriage return ending a line is dropped. A line longer than k_max_secret_line
// with its line feed fails, as does input that would make a value longer than `max_size`.
util::Result<secrets::SecureBytes> ReadSecretValueLines(std::istream& in, size_t max_size);

}  // namespace tessaline::cli
