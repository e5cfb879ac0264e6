/*
 * Checks text for an embedded NUL before it becomes a C string; the vector form stops at the first
 * element that fails.
 */
#include "util/c_string.hpp"

#include <cerrno>

#include "util/quote.hpp"

namespace tessaline::util {

Result<void> RefuseNul(std::string_view op, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return {};
  return Fail(Error(fmt::format("{} {}: contains a NUL byte", op, Quote(text)), nullptr, EINVAL));
}

Result<void> RefuseNul(std::string_view op, const std::vector<std::string>& items) {
  for (const std::string& item : items) TRY(RefuseNul(op, item));
  return {};
}

}  // namespace tessaline::util
