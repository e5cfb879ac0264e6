/*
 * Checks the count of positional arguments against the rule's kind and bounds. It returns a
 * formatted failure worded per kind, or success. Any accepts every count.
 */
#include "cli/arg_rule.hpp"

#include "util/quote.hpp"

namespace tessaline::cli {

util::Result<void> ArgRule::check(const std::vector<std::string>& args,
                                  std::string_view command_path) const {
  const int count = static_cast<int>(args.size());
  switch (m_kind) {
    case Kind::Any:
      return {};
    case Kind::None:
      if (count > 0) {
        return util::Failf("unknown command {} for {}", util::Quote(args.front()),
                           util::Quote(command_path));
      }
      return {};
    case Kind::Exactly:
      if (count != m_min) return util::Failf("accepts {} arg(s), received {}", m_min, count);
      return {};
    case Kind::AtLeast:
      if (count < m_min) {
        return util::Failf("requires at least {} arg(s), only received {}", m_min, count);
      }
      return {};
    case Kind::AtMost:
      if (count > m_max) return util::Failf("accepts at most {} arg(s), received {}", m_max, count);
      return {};
    case Kind::Between:
      if (count < m_min || count > m_max) {
        return util::Failf("accepts between {} and {} arg(s), received {}", m_min, m_max, count);
      }
      return {};
  }
  // Reached only for a Kind value outside the enumerators.
  return {};
}

}  // namespace tessaline::cli
