#include "cli/secret_value.hpp"

#include <fcntl.h>
#include <sodium.h>

#include <cerrno>

#include "util/read_some.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::cli {
namespace {

constexpr size_t k_chunk = 4096;

// A stack buffer wiped when it goes out of scope.
struct WipedChunk {
  char bytes[k_chunk];
  ~WipedChunk() { sodium_memzero(bytes, sizeof bytes); }
};

}  // namespace

util::Result<secrets::SecureBytes> ReadSecretValueFile(const std::string& path, size_t max_size) {
  if (path.find('\0') != std::string::npos) return util::Fail(util::SysError("open", path, EINVAL));
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  secrets::SecureBytes value;
  WipedChunk chunk;
  for (;;) {
    TRY_ASSIGN(size_t n, util::ReadSome(fd.get(), chunk.bytes, sizeof chunk.bytes, path));
    if (n == 0) break;
    if (n > max_size - value.size()) {
      return util::Failf("read {}: file is larger than {} bytes", path, max_size);
    }
    value.append(std::string_view(chunk.bytes, n));
  }
  return value;
}

util::Result<secrets::SecureBytes> ReadSecretValueLines(std::istream& in, size_t max_size) {
  // Every line is copied with its line feed; at the end the last line feed goes. A carriage return
  // is dropped when its line ends, so one inside a line stays.
  secrets::SecureBytes value;
  size_t line_length = 0;  // bytes of the current line so far, carriage returns included
  WipedChunk chunk;
  auto drop_carriage_return = [&] {
    if (line_length > 0 && value.view().back() == '\r') value.truncate(value.size() - 1);
  };
  while (in) {
    in.read(chunk.bytes, sizeof chunk.bytes);
    const auto n = static_cast<size_t>(in.gcount());
    for (size_t i = 0; i < n; ++i) {
      const char c = chunk.bytes[i];
      if (c == '\n') {
        drop_carriage_return();
        line_length = 0;
      } else if (++line_length >= k_max_secret_line) {
        return util::Failf("line longer than {} bytes with its line feed", k_max_secret_line);
      }
      value.push_back(c);
      if (value.size() > max_size + 1) {
        return util::Failf("input is larger than {} bytes", max_size);
      }
    }
  }
  if (in.bad()) return util::Failf("input/output error");
  drop_carriage_return();
  if (!value.empty() && line_length == 0) value.truncate(value.size() - 1);
  if (value.size() > max_size) return util::Failf("input is larger than {} bytes", max_size);
  return value;
}

}  // namespace tessaline::cli
