// Errors are values. An Error carries its full message, the cause it wraps (if any), an optional
// identity that callers can test with Is(), and the errno of a failed system call (if any).
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

// Every Result must be looked at: tl::expected is declared [[nodiscard]] here, before its
// definition, so a dropped Result (or a dropped expected from map or and_then) is a warning. A
// result discarded on purpose is cast to void with a comment saying why.
namespace tl {
template <class T, class E>
class [[nodiscard]] expected;
}  // namespace tl

#include <tl/expected.hpp>

namespace tessaline::util {

// An error identity: a named sentinel compared by address, like ErrPolicyMissing.
struct ErrorIdentity {
  const char* name;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, const ErrorIdentity* identity = nullptr, int sys_errno = 0)
      : m_message(std::move(message)), m_identity(identity), m_errno(sys_errno) {}

  const std::string& message() const { return m_message; }
  const char* what() const { return m_message.c_str(); }
  const ErrorIdentity* identity() const { return m_identity; }
  int sys_errno() const { return m_errno; }
  const Error* cause() const { return m_cause.get(); }

  // Returns this error with `identity` attached (the message is unchanged).
  Error with_identity(const ErrorIdentity& identity) && {
    m_identity = &identity;
    return std::move(*this);
  }

  friend Error Wrap(Error cause, std::string_view context);
  friend Error WrapAs(Error cause, std::string message);

 private:
  std::string m_message;
  const ErrorIdentity* m_identity = nullptr;
  int m_errno = 0;
  std::shared_ptr<const Error> m_cause;
};

template <typename T>
using Result = tl::expected<T, Error>;

// "context: <cause message>", keeping the cause attached.
Error Wrap(Error cause, std::string_view context);
// An error with the given full message that still wraps `cause` (for "%w" in the middle of a text).
Error WrapAs(Error cause, std::string message);

// A plain error with a formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// An error from a failed system call, worded like "open /x: no such file or directory".
Error SysError(std::string_view op, std::string_view path, int err);
Error SysError(std::string_view op, int err);
// The lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

// True when `err` or any error it wraps carries `identity`.
bool Is(const Error& err, const ErrorIdentity& identity);
// True when `err` or any error it wraps came from a system call that failed with `sys_errno`.
bool IsErrno(const Error& err, int sys_errno);

inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }
template <typename... Args>
tl::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected<Error>(Errorf(format, std::forward<Args>(args)...));
}

}  // namespace tessaline::util

// TRY(expr): evaluate a Result; on error, return the error from the enclosing function.
#define TESSALINE_CONCAT_INNER(a, b) a##b
#define TESSALINE_CONCAT(a, b) TESSALINE_CONCAT_INNER(a, b)
#define TRY(expr)                                                         \
  do {                                                                    \
    auto&& _tl_try_result = (expr);                                       \
    if (!_tl_try_result) return ::tl::unexpected(_tl_try_result.error()); \
  } while (0)
// TRY_WRAP(expr, "context"): as TRY, but wraps the error with a context first.
#define TRY_WRAP(expr, context)                                                            \
  do {                                                                                     \
    auto&& _tl_try_result = (expr);                                                        \
    if (!_tl_try_result)                                                                   \
      return ::tl::unexpected(::tessaline::util::Wrap(_tl_try_result.error(), (context))); \
  } while (0)
// TRY_ASSIGN(decl, expr): `decl = *expr`, or return the error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(TESSALINE_CONCAT(_tl_res_, __LINE__), decl, expr)
// `decl` is a declaration and `tmp` the name the macro made for the result: neither may be put in
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)                     \
  auto tmp = (expr);                                         \
  if (!tmp) return ::tl::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)
