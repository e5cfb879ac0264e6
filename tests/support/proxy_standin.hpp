// A forward HTTP proxy on 127.0.0.1 for testing clients that go through one. It records what each
// request asked of it (the CONNECT target or the absolute-form address, the Proxy-Authorization
// header) and carries it to the loopback server it names: a CONNECT request becomes a tunnel, any
// other request is passed on in origin form with "Connection: close" and the answer relayed back.
// One request per client connection. Targets other than 127.0.0.1 are refused with 502, so a test
// can never reach out through it; a request without the required credentials gets 407.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tessaline::testing {

struct ProxiedRequest {
  std::string method;
  // "host:port" of a CONNECT, the whole address of any other request.
  std::string target;
  // Empty when absent.
  std::string proxy_authorization;
  // Every header line as received, "Name: value".
  std::vector<std::string> header_lines;
};

class ProxyStandIn {
 public:
  ProxyStandIn();
  ~ProxyStandIn();
  ProxyStandIn(const ProxyStandIn&) = delete;
  ProxyStandIn& operator=(const ProxyStandIn&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const;

  // From now on a request whose Proxy-Authorization is not exactly `value` gets 407.
  void require_authorization(std::string value);

  std::vector<ProxiedRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tessaline::testing
