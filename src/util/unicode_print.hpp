// Printability of Unicode code points: letters, marks, numbers, punctuation, symbols and the ASCII
// space are printable; controls, format characters, surrogates, private use, unassigned code points
// and every other space are not.
#pragma once

namespace tessaline::util {

bool IsPrint(char32_t code_point);

}  // namespace tessaline::util
