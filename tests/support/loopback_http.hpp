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

#include <string>
#include <string_view>
#include <thread>

namespace tessaline::testing {

// Binds `server` to a free port of 127.0.0.1, serves it from `thread` and returns once it is
// running. Returns the port; throws std::runtime_error ("<who>: cannot bind to 127.0.0.1") when
// no port can be bound.
int serve_on_loopback(httplib::Server& server, std::thread& thread, std::string_view who);

// Stops `server` and waits for `thread` to end.
void stop_serving(httplib::Server& server, std::thread& thread);

// Resets (TCP RST) this process's connection from `local_port` to `remote_port`, if there is one.
// The descriptor is replaced by /dev/null rather than closed, so that the server's own later close
// of it cannot hit a descriptor some other thread has opened meanwhile.
void reset_loopback_connection(int local_port, int remote_port);

// A port of 127.0.0.1 that refuses connections for as long as this object lives: the port is
// bound but never listened on, so nothing else can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

 private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace tessaline::testing
