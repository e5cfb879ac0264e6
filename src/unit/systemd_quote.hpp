// Writing manifest text into a unit file so that systemd reads back exactly that text. systemd
// expands % specifiers in Description, Environment, path-list and Exec settings, undoes
// backslash escapes and quotes in their words, substitutes $VARIABLES in Exec words, and drops a
// continuation line that begins with # or ;. Each function here undoes what systemd will do.
// None of them can carry a control character: callers refuse those first.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::unit {

// One word of an Exec line. A word is written bare when systemd would hand it on unchanged: not
// empty, without blanks, quotes or backslashes, not beginning with # or ;. Otherwise it is put in
// double quotes with backslashes and double quotes escaped. Either way % becomes %% and $
// becomes $$.
std::string systemdQuoteArg(std::string_view arg);

// One word of an Exec line in single quotes (as a shell script after sh -c reads best): inside,
// backslashes and single quotes escaped, % and $ doubled.
std::string SystemdSingleQuote(std::string_view text);

// The word of an Environment= setting: "KEY=VALUE" in double quotes, backslashes and double
// quotes escaped, % doubled ($ means nothing there).
std::string SystemdEnvWord(std::string_view key, std::string_view value);

// One path of a path-list setting such as InaccessiblePaths=: quoted as for Exec lines, but $
// is left alone.
std::string SystemdPathWord(std::string_view path);

// Text of a setting where systemd only expands specifiers (Description=): % doubled.
std::string SystemdEscapeSpecifiers(std::string_view text);

}  // namespace tessaline::unit
