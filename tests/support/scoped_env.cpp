/*
 * Sets or removes one environment variable for the lifetime of a ScopedEnv, then puts back the
 * earlier value, or its absence, when the object is destroyed.
 */
#include "support/scoped_env.hpp"

#include <stdlib.h>

namespace tessaline::testing {

ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
  // The old value is copied into m_old before setenv or unsetenv runs, so restoring does not
  // depend on the pointer getenv returned.
  if (const char* old = ::getenv(m_name.c_str())) m_old = old;
  if (value != nullptr) {
    ::setenv(m_name.c_str(), value, 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_old) {
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  } else {
    ::unsetenv(m_name.c_str());
  }
}

}  // namespace tessaline::testing
