/*
 * Checks by text alone whether paths stay below a root: securePath joins a manifest path onto the
 * root and checks that the result's path relative to the root does not climb above it.
 * checkSymlinkTarget applies the same test to a relative link target, read from the link's own
 * directory.
 */
#include "vorivev/secure_path.hpp"

#include "util/quote.hpp"
#include "vorivev/lexical_path.hpp"

namespace tessaline::vorivev {

util::Result<std::string> securePath(std::string_view base, std::string_view path) {
  std::string full = JoinPath(base, path);
  auto rel = RelativePath(base, full);
  if (!rel) {
    return util::Fail(
        util::WrapAs(rel.error(), fmt::format("path {} is not relative to root: {}",
                                              util::Quote(path), rel.error().message())));
  }
  if (ClimbsOut(*rel)) {
    return util::Failf("path {} escapes the container root", util::Quote(path));
  }
  return full;
}

util::Result<void> checkSymlinkTarget(std::string_view base, std::string_view link_full,
                                      std::string_view target) {
  if (target.empty()) return util::Failf("empty symlink target");
  if (target.front() == '/') return {};
  // For example, link root/a/b/l with target ../../x resolves to root/x and passes, while
  // ../../../x lands above root and fails.
  const std::string resolved = JoinPath(DirPath(link_full), target);
  auto rel = RelativePath(base, resolved);
  if (!rel) return util::Fail(util::Wrap(rel.error(), "target not relative to root"));
  if (ClimbsOut(*rel)) return util::Failf("relative target escapes container root");
  return {};
}

}  // namespace tessaline::vorivev
