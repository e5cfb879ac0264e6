#include "vorivev/copy_and_verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/fs.hpp"
#include "util/sha256.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::vorivev {
namespace {

using util::UniqueFd;

// Large enough that most image files take a single read, small enough to stay in cache.
constexpr size_t k_copy_buffer = 256 * 1024;
constexpr std::string_view k_digest_prefix = "sha256:";

char* copy_buffer() {
  // One buffer per thread, reused for every copy: allocating this size per file would go to
  // mmap and back each time.
  thread_local std::unique_ptr<char[]> buffer(new char[k_copy_buffer]);
  return buffer.get();
}

// Reads `src` to its end, hashing each chunk and writing it to `dst`. An in-kernel copy
// (copy_file_range) followed by hashing the written copy reads the data twice and measured no
// faster on image-sized files, so the content passes through this buffer once.
util::Result<void> stream(int src, const std::string& src_path, int dst,
                          const std::string& dst_path, util::Sha256& hash) {
  char* buffer = copy_buffer();
  for (;;) {
    ssize_t n = ::read(src, buffer, k_copy_buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::Fail(util::SysError("read", src_path, errno));
    }
    if (n == 0) return {};
    hash.update(buffer, static_cast<size_t>(n));
    TRY(util::WriteAll(dst, std::string_view(buffer, static_cast<size_t>(n)), dst_path));
  }
}

}  // namespace

util::Result<void> copyAndVerify(const std::string& src, const CopyDestination& dst,
                                 std::string_view want_hash, mode_t mode) {
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return util::Fail(util::Wrap(util::SysError("open", src, errno), "open CAS blob"));

  UniqueFd out(::openat(dst.dir_fd, dst.name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return util::Fail(util::Wrap(util::SysError("open", dst.path, errno), "create dst"));
  auto discard = [&](util::Error err) {
    out.reset();
    // The partial copy is removed if it can be; the error that stopped the copy is the one
    // reported.
    (void)::unlinkat(dst.dir_fd, dst.name.c_str(), 0);
    return util::Fail(std::move(err));
  };

  util::Sha256 hash;
  if (auto copied = stream(in.get(), src, out.get(), dst.path, hash); !copied) {
    return discard(util::Wrap(copied.error(), "copy"));
  }
  // The mode is set through the descriptor so that no later lookup of the name is trusted; a
  // failure is reported in its place, after the close and the content check.
  const int chmod_err = ::fchmod(out.get(), mode) == 0 ? 0 : errno;
  if (int err = out.close(); err != 0) {
    return discard(util::Wrap(util::SysError("close", dst.path, err), "close dst"));
  }

  std::string_view expected = want_hash;
  if (expected.starts_with(k_digest_prefix)) expected.remove_prefix(k_digest_prefix.size());
  if (!expected.empty()) {
    const std::string computed = hash.hex_digest();
    if (computed != expected) {
      return discard(
          util::Errorf("integrity check failed: copied content is {} but manifest declares {}",
                       computed, expected));
    }
  }
  if (chmod_err != 0) {
    return discard(util::Wrap(util::SysError("chmod", dst.path, chmod_err), "chmod copy"));
  }
  return {};
}

}  // namespace tessaline::vorivev
