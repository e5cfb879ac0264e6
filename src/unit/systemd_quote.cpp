/*
 * Builds the quoted words the unit writer puts into systemd settings. Every public function goes
 * through escape, which always doubles %, doubles $ only for Exec words, and backslash-escapes
 * backslashes and the chosen quote character. quote_word leaves a word bare only when systemd
 * would read it back unchanged.
 */
#include "unit/systemd_quote.hpp"

namespace tessaline::unit {
namespace {

// How systemd reads the word: specifiers first (%% is a literal %), then quotes and backslash
// escapes, and for Exec lines environment substitution last ($$ is a literal $).
std::string escape(std::string_view text, char quote, bool exec) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (exec && c == '$') {
      out += "$$";
    } else if (quote != 0 && (c == '\\' || c == quote)) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

bool can_stand_bare(std::string_view word) {
  if (word.empty() || word.front() == '#' || word.front() == ';') return false;
  // Bare words get no backslash escaping, so any backslash forces quoting. For example, a b fails
  // here and becomes "a b" with the quotes.
  return word.find_first_of(" \t\"'\\") == std::string_view::npos;
}

std::string quote_word(std::string_view word, bool exec) {
  if (can_stand_bare(word)) return escape(word, 0, exec);
  return '"' + escape(word, '"', exec) + '"';
}

}  // namespace

std::string systemdQuoteArg(std::string_view arg) { return quote_word(arg, true); }

std::string SystemdSingleQuote(std::string_view text) {
  return '\'' + escape(text, '\'', true) + '\'';
}

std::string SystemdEnvWord(std::string_view key, std::string_view value) {
  std::string assignment(key);
  assignment += '=';
  assignment += value;
  // Always quoted, so KEY=VALUE stays one word. Key A with value x"y gives "A=x\"y".
  return '"' + escape(assignment, '"', false) + '"';
}

std::string SystemdPathWord(std::string_view path) { return quote_word(path, false); }

std::string SystemdEscapeSpecifiers(std::string_view text) { return escape(text, 0, false); }

}  // namespace tessaline::unit
