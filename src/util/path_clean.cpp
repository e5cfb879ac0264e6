/*
 * Normalises a path purely as text, using a stack of its pieces: "." and empty pieces are skipped,
 * and ".." pops the last piece when it can. The remaining pieces are then joined with "/", with a
 * leading "/" if the input had one.
 */
#include "util/path_clean.hpp"

#include <vector>

namespace tessaline::util {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  // `<=` lets the last piece, after the final slash, be handled too. For example, "a//b/../c"
  // yields a, b, then ".." pops b, then c, giving "a/c".
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A relative path keeps leading ".." pieces, so "../../x" stays as it is. An absolute path
      // drops them, so "/../a" becomes "/a".
      if (!pieces.empty() && pieces.back() != "..") {
        pieces.pop_back();
      } else if (!rooted) {
        pieces.push_back(piece);
      }
      continue;
    }
    pieces.push_back(piece);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(pieces[i]);
  }
  // Only a relative path can end up empty, as "a/.." does. An absolute one always keeps its "/".
  if (out.empty()) return ".";
  return out;
}

}  // namespace tessaline::util
