#pragma once
// A forwarding HTTP proxy on 127.0.0.1 that keeps what it was asked. Tunnels (CONNECT
// host:port) and absolute-form requests (GET http://host:port/path) go to the local port the
// test maps "host:port" to; the proxy never resolves a name. Anything else gets 502.

#include <map>
#include <string>
#include <vector>

#include "servers/local_server.h"

namespace vd::test {

class ForwardProxy {
public:
  explicit ForwardProxy(std::map<std::string, std::uint16_t> routes)
      : routes_(std::move(routes)), server_([this](Connection& c) { serve(c); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // The request line of every request, in arrival order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const auto& head : server_.requests()) lines.push_back(head.substr(0, head.find("\r\n")));
    return lines;
  }

private:
  static int connect_local(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
  }

  void serve(Connection& c) {
    std::string target = c.path, head = c.head;
    if (c.method != "CONNECT") {
      const std::string scheme = "http://";
      if (!target.starts_with(scheme)) return bad_gateway(c);
      auto slash = target.find('/', scheme.size());
      std::string path = slash == std::string::npos ? "/" : target.substr(slash);
      target = target.substr(scheme.size(), slash - scheme.size());
      if (target.find(':') == std::string::npos) target += ":80";
      head.replace(head.find(c.path), c.path.size(), path);  // origin form for the server
    }
    auto route = routes_.find(target);
    int fd = route == routes_.end() ? -1 : connect_local(route->second);
    if (fd < 0) return bad_gateway(c);
    if (c.method != "CONNECT")
      c.relay(fd, head);
    else if (c.send("HTTP/1.1 200 Connection established\r\n\r\n"))
      c.relay(fd);
    ::close(fd);
  }
  static void bad_gateway(Connection& c) {
    c.send(http_answer("HTTP/1.1 502 Bad Gateway", "", ""));
  }

  std::map<std::string, std::uint16_t> routes_;
  LocalServer server_;  // last: its workers use the members above
};

}  // namespace vd::test
