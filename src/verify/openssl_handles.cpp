/*
 * Drains OpenSSL's per-thread error queue and turns the last error taken from it into text, adding
 * its attached data string in parentheses when it has one.
 */
#include "verify/openssl_handles.hpp"

#include <openssl/err.h>

namespace tessaline::verify {

std::string OpenSSLErrorText() {
  unsigned long code = 0;
  unsigned long last = 0;
  std::string detail;
  const char* data = nullptr;
  int flags = 0;
  while ((code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0) {
    last = code;
    // detail is reset for every error read, so it always belongs to the last one; data counts only
    // when flagged as a text string.
    detail = (data != nullptr && (flags & ERR_TXT_STRING) != 0) ? data : "";
  }
  if (last == 0) return "unknown error";
  std::string text;
  if (const char* reason = ERR_reason_error_string(last); reason != nullptr) {
    text = reason;
  } else {
    char buffer[256];
    ERR_error_string_n(last, buffer, sizeof buffer);
    text = buffer;
  }
  if (!detail.empty()) text.append(" (").append(detail).append(")");
  return text;
}

}  // namespace tessaline::verify
