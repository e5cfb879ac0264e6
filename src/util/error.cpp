/*
 * Builds error chains. Wrap and WrapAs make a new message that holds the old error as its cause.
 * Is and IsErrno walk that chain from the outer error inward. SysError words system call failures
 * using ErrnoText.
 */
#include "util/error.hpp"

#include <cctype>
#include <cstring>

namespace tessaline::util {

Error Wrap(Error cause, std::string_view context) {
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  return WrapAs(std::move(cause), std::move(message));
}

Error WrapAs(Error cause, std::string message) {
  Error wrapped(std::move(message));
  // The cause sits behind a shared pointer, so copies of an error share one chain.
  wrapped.m_cause = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

std::string ErrnoText(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  std::string out(text ? text : "unknown error");
  // "No such file or directory" becomes "no such file or directory", matching the message style.
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)), nullptr, err);
}

Error SysError(std::string_view op, int err) {
  return Error(fmt::format("{}: {}", op, ErrnoText(err)), nullptr, err);
}

bool Is(const Error& err, const ErrorIdentity& identity) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // Identities are compared by address, so two identities with equal names still differ.
    if (e->identity() == &identity) return true;
  }
  return false;
}

bool IsErrno(const Error& err, int sys_errno) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sys_errno() == sys_errno) return true;
  }
  return false;
}

}  // namespace tessaline::util
