// How many positional arguments a command accepts, checked before start-up and the handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::cli {

class ArgRule {
 public:
  enum class Kind { Any, None, Exactly, AtLeast, AtMost, Between };

  static ArgRule any() { return ArgRule(Kind::Any, 0, 0); }
  static ArgRule none() { return ArgRule(Kind::None, 0, 0); }
  static ArgRule exactly(int n) { return ArgRule(Kind::Exactly, n, n); }
  static ArgRule at_least(int n) { return ArgRule(Kind::AtLeast, n, 0); }
  static ArgRule at_most(int n) { return ArgRule(Kind::AtMost, 0, n); }
  static ArgRule between(int min, int max) { return ArgRule(Kind::Between, min, max); }

  Kind kind() const { return m_kind; }
  int min() const { return m_min; }
  int max() const { return m_max; }

  // Fails with the parser's wording: "accepts 1 arg(s), received 0", or for a command that takes
  // none, `unknown command "x" for "tessaline zarududo list"` (`command_path` names the command).
  util::Result<void> check(const std::vector<std::string>& args,
                           std::string_view command_path) const;

 private:
  ArgRule(Kind kind, int min, int max) : m_kind(kind), m_min(min), m_max(max) {}

  Kind m_kind;
  int m_min;
  int m_max;
};

}  // namespace tessaline::cli
