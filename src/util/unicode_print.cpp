/*
 * Decides printability of a code point: ASCII by range, the rest by utf8proc's general category.
 */
#include "util/unicode_print.hpp"

#include <utf8proc.h>

namespace tessaline::util {

bool IsPrint(char32_t code_point) {
  // The range check keeps U+0020 printable although the Zs case below rejects every other space.
  if (code_point < 0x80) return code_point >= 0x20 && code_point < 0x7f;
  if (code_point > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_CN:  // unassigned
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

}  // namespace tessaline::util
