#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "idmap/probe.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

namespace tessaline::idmap {
namespace {

namespace fs = std::filesystem;

constexpr size_t k_max_program_size = size_t{256} << 20;

// The directory that holds `rootfs` ("/a/b/" and "/a/b" both give "/a").
std::string parent_directory(std::string rootfs) {
  while (rootfs.size() > 1 && rootfs.back() == '/') rootfs.pop_back();
  const fs::path parent = fs::path(rootfs).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

util::Result<void> make_directory(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return util::Fail(util::SysError("mkdir", path, errno));
  if (::chmod(path.c_str(), mode) != 0) return util::Fail(util::SysError("chmod", path, errno));
  return {};
}

util::Result<void> own_by_root(const std::string& path) {
  if (::lchown(path.c_str(), 0, 0) != 0) return util::Fail(util::SysError("lchown", path, errno));
  return {};
}

// Gives every entry of the tree (the top included) owner and group 0, never following a link.
util::Result<void> own_tree_by_root(const std::string& top) {
  TRY(own_by_root(top));
  std::error_code ec;
  fs::recursive_directory_iterator it(top, ec), end;
  for (; !ec && it != end; it.increment(ec)) TRY(own_by_root(it->path().string()));
  if (ec) return util::Failf("walk {}: {}", top, ec.message());
  return {};
}

}  // namespace

ProbeRootfs& ProbeRootfs::operator=(ProbeRootfs&& other) noexcept {
  if (this != &other) {
    cleanup();
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

void ProbeRootfs::cleanup() {
  if (m_path.empty()) return;
  // remove_all never follows a symbolic link out of the tree.
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
  m_path.clear();
}

std::string findTrueBinary(const ProbeSettings& settings) {
  for (const std::string& path : settings.busybox_paths) {
    if (isStaticELF(path)) return path;
  }
  for (const std::string& path : settings.busybox_paths) {
    if (exists(path)) return path;
  }
  for (const std::string& path : settings.true_paths) {
    if (exists(path)) return path;
  }
  if (auto found = util::LookPath("true")) return *found;
  return {};
}

util::Result<void> copyFile(const std::string& source, const std::string& destination,
                            mode_t mode) {
  TRY_ASSIGN(std::string content, util::ReadFile(source, k_max_program_size));
  return util::WriteFileExact(destination, content, mode);
}

util::Result<ProbeRootfs> makeProbeRootfs(const std::string& rootfs,
                                          const ProbeSettings& settings) {
  std::string name = parent_directory(rootfs) + "/.idmap-probe-XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) {
    return util::Fail(util::SysError("mkdtemp", name, errno));
  }
  // From here on the directory goes away with `probe` on every early return.
  ProbeRootfs probe(name);
  const std::string bin = name + "/bin";
  TRY(make_directory(bin, 0755));
  const std::string program = findTrueBinary(settings);
  if (program.empty()) return util::Fail(util::Error("no /bin/true-equivalent found for probe"));
  TRY(copyFile(program, bin + "/true", 0755));
  // systemd-nspawn refuses a root without /usr; the second copy is a convenience only.
  if (util::MakeDirs(name + "/usr/bin", 0755)) {
    (void)copyFile(program, name + "/usr/bin/true", 0755);
  }
  TRY(own_tree_by_root(name));
  return probe;
}

}  // namespace tessaline::idmap
