// cpp-httplib for the loopback test servers, and their start and stop on 127.0.0.1.
#pragma once

// The packaged cpp-httplib library is built with these features; its header must be read with the
// same ones or the classes would not match the library's.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT 1
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT 1
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT 1
#endif
#include <httplib.h>

#include <string_view>
#include <thread>

namespace tessaline::testing {

// Binds `server` to a free port of 127.0.0.1, serves it from `thread` and returns once it is
// running. Returns the port; throws std::runtime_error ("<who>: cannot bind to 127.0.0.1") when
// no port can be bound.
int serve_on_loopback(httplib::Server& server, std::thread& thread, std::string_view who);

// Stops `server` and waits for `thread` to end.
void stop_serving(httplib::Server& server, std::thread& thread);

}  // namespace tessaline::testing
