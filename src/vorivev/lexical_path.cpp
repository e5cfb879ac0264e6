/*
 * Pure string operations on slash-separated paths, with results passed through CleanPath: joining
 * two paths, taking a directory part, making one path relative to another, and testing whether a
 * relative path climbs out of its base. None of them touch the file system.
 */
#include "vorivev/lexical_path.hpp"

#include <algorithm>

#include "util/path_clean.hpp"

namespace tessaline::vorivev {

using util::CleanPath;

std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return CleanPath(second);
  if (second.empty()) return CleanPath(first);
  std::string joined;
  joined.reserve(first.size() + 1 + second.size());
  joined.append(first).push_back('/');
  joined.append(second);
  return CleanPath(joined);
}

std::string DirPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

util::Result<std::string> RelativePath(std::string_view base_text, std::string_view target_text) {
  std::string base = CleanPath(base_text);
  const std::string target = CleanPath(target_text);
  if (target == base) return std::string(".");
  if (base == ".") base.clear();
  const bool base_rooted = !base.empty() && base.front() == '/';
  const bool target_rooted = !target.empty() && target.front() == '/';
  auto cannot = [&] {
    return util::Failf("Rel: can't make {} relative to {}", target_text, base_text);
  };
  // An absolute path and a relative one share no common reference point.
  if (base_rooted != target_rooted) return cannot();

  // Walk both to the first piece in which they differ.
  const size_t bl = base.size();
  const size_t tl = target.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Each turn compares one piece: base "a/b" and target "a/c/d" match at "a", then stop with b0 at
  // "b" and t0 at "c".
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && target[ti] != '/') ++ti;
    if (std::string_view(target).substr(t0, ti - t0) !=
        std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // A remaining base piece of ".." cannot be undone lexically.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // One ".." is added per remaining base piece. In the example, "b" has no slash after it, so
    // out is "..", and with "/c/d" appended the result is "../c/d".
    const auto seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    std::string out = "..";
    for (std::ptrdiff_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) {
      out.push_back('/');
      out.append(target, t0, std::string::npos);
    }
    return out;
  }
  // The base is used up, so the rest of the target is the answer: base "a" and target "a/c" give
  // "c".
  return target.substr(t0);
}

bool ClimbsOut(std::string_view relative) {
  // Only a leading ".." piece counts; "..x" does not.
  return relative == ".." || relative.starts_with("../");
}

}  // namespace tessaline::vorivev
