#include "vorivev/overlay_mount.hpp"

#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "util/fs.hpp"
#include "util/process.hpp"

namespace tessaline::vorivev {

namespace {

// Mount tables of hosts with many containers run to megabytes; more than this is not a table.
constexpr size_t k_max_mount_table = 64 << 20;

// A failed system call worded as the kernel's reason alone ("no such file or directory").
util::Error errno_error(int err) { return util::Error(util::ErrnoText(err), nullptr, err); }

// overlayfs splits options at commas and lower dirs at colons, so each of these characters and the
// backslash itself gets a backslash: "/a,b:c" becomes "/a\,b\:c".
void append_escaped(std::string& out, const std::string& path) {
  for (char c : path) {
    if (c == '\\' || c == ',' || c == ':') out += '\\';
    out += c;
  }
}

// The kernel gets these paths through c_str(), so an embedded NUL would silently cut a path short
// and mount or unmount somewhere else.
bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The reason is chosen in order: timeout, then killing signal, then exit status. Then comes
// stderr, or stdout when stderr is empty, with trailing newlines and spaces trimmed, e.g. "exit
// status 32: mount: permission denied".
std::string program_failure(const util::ProcessResult& result, std::chrono::milliseconds timeout) {
  std::string text;
  if (result.timed_out) {
    text = fmt::format("timed out after {}ms", timeout.count());
  } else if (result.term_signal != 0) {
    text = fmt::format("signal: {}", result.term_signal);
  } else {
    text = fmt::format("exit status {}", result.exit_code);
  }
  std::string output = result.stderr_data.empty() ? result.stdout_data : result.stderr_data;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  if (!output.empty()) text += ": " + output;
  return text;
}

// Octal digit value, or -1.
int octal(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// Only a backslash followed by three octal digits is decoded: "\040" gives 0*64+4*8+0 = 32, a
// space. A backslash without three digits after it is copied unchanged.
std::string decode_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) >= 0 &&
        octal(field[i + 2]) >= 0 && octal(field[i + 3]) >= 0) {
      out += static_cast<char>(octal(field[i + 1]) * 64 + octal(field[i + 2]) * 8 +
                               octal(field[i + 3]));
      // Skips the three digits; the loop's ++i then steps past the escape.
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::string OverlayMountOptions(const std::vector<std::string>& lowers, const std::string& upper,
                                const std::string& work) {
  std::string options = "lowerdir=";
  for (size_t i = 0; i < lowers.size(); ++i) {
    if (i > 0) options += ':';
    append_escaped(options, lowers[i]);
  }
  options += ",upperdir=";
  append_escaped(options, upper);
  options += ",workdir=";
  append_escaped(options, work);
  return options;
}

util::Result<void> mountOverlayAt(const std::string& merged, const std::vector<std::string>& lowers,
                                  const std::string& upper, const std::string& work,
                                  const OverlayHost& host) {
  if (lowers.empty()) return util::Failf("overlay mount requires at least one lower dir");
  if (upper.empty() || work.empty()) {
    return util::Failf("overlay mount requires both upper and work dirs");
  }
  if (holds_nul(merged) || holds_nul(upper) || holds_nul(work) ||
      std::any_of(lowers.begin(), lowers.end(), holds_nul)) {
    return util::Failf("overlay mount: path contains a NUL byte");
  }
  const std::string options = OverlayMountOptions(lowers, upper, work);

  const int status =
      host.mount_syscall
          ? host.mount_syscall("overlay", merged.c_str(), "overlay", 0, options.c_str())
          : ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str());
  if (status == 0) return {};
  // errno is read at once, before running the fallback program can overwrite it.
  util::Error syscall_error = errno_error(errno);

  util::ProcessOptions run;
  // The fallback is given the same escaped option string as the system call.
  run.argv = {host.mount_program, "-t", "overlay", "overlay", "-o", options, merged};
  run.timeout = host.mount_timeout;
  std::string cmd_error;
  auto result = util::RunProcess(run);
  if (!result) {
    cmd_error = result.error().message();
  } else if (!result->success()) {
    cmd_error = program_failure(*result, host.mount_timeout);
  } else {
    return {};
  }
  std::string message =
      fmt::format("overlay mount failed: syscall={}, cmd={}", syscall_error.message(), cmd_error);
  // The system call's error is the one wrapped, so its errno is what callers inspect.
  return util::Fail(util::WrapAs(std::move(syscall_error), std::move(message)));
}

util::Result<void> unmountOverlayAt(const std::string& merged) {
  if (holds_nul(merged)) return util::Failf("unmount failed: path contains a NUL byte");
  if (::umount2(merged.c_str(), 0) == 0) return {};
  // MNT_DETACH takes the mount out of the namespace even while it is busy; errno then reflects
  // this second attempt only.
  if (::umount2(merged.c_str(), MNT_DETACH) == 0) return {};
  return util::Fail(util::Wrap(errno_error(errno), "unmount failed"));
}

std::vector<std::string> MountPoints(std::string_view table) {
  std::vector<std::string> points;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    // Without a newline the last line takes the rest of the table; otherwise the newline itself is
    // skipped too. A line with no blank is skipped.
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    // device mount-point type options dump pass; blanks inside fields are always escaped.
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    line.remove_prefix(first + 1);
    // The second field is the mount point; with no third field, find gives npos and the rest of
    // the line is taken.
    points.push_back(decode_field(line.substr(0, line.find(' '))));
  }
  return points;
}

bool isPathMounted(const std::string& path, const OverlayHost& host) {
  auto table = util::ReadFile(host.proc_mounts, k_max_mount_table);
  if (!table) return false;
  // The table names mount points by the path they resolve to.
  std::string resolved;
  // When realpath fails, e.g. for a missing path, `resolved` stays empty and only the literal path
  // is compared.
  if (std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
      real != nullptr) {
    resolved = real.get();
  }
  for (const std::string& point : MountPoints(*table)) {
    if (point == path || (!resolved.empty() && point == resolved)) return true;
  }
  return false;
}

}  // namespace tessaline::vorivev
