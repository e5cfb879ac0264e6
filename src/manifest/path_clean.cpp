#include "manifest/path_clean.hpp"

#include <vector>

namespace tessaline::manifest {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view piece = path.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!pieces.empty() && pieces.back() != "..") {
        pieces.pop_back();
      } else if (!rooted) {
        pieces.push_back(piece);
      }
      continue;
    }
    pieces.push_back(piece);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '/';
    out += pieces[i];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return CleanPath(name);
  if (name.empty()) return CleanPath(dir);
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace tessaline::manifest
