/*
 * Fetches a URL while checking the servers it leads to against a policy. public_get loops over
 * redirects itself and passes each address to one_hop, which picks the proxy, checks the host's
 * addresses and sends a single request. On a direct request the peer address is checked again at
 * connection time through a callback. One Checker serves the whole chain and remembers the first
 * refused address, which becomes the error text.
 */
#include "wrap/public_get.h"

#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "wrap/proxy.h"

namespace vd::wrap {
namespace {

using Clock = std::chrono::steady_clock;

// The policy with its defaults, and the first address it refused.
struct Checker {
  PeerPolicy policy;
  std::string refused;

  bool allowed(const IpAddress& address, std::uint16_t port) {
    // A policy function replaces the private address test altogether; the two are not combined.
    bool ok = policy.allow ? policy.allow(address, port) : !is_private_ip(address);
    if (!ok && refused.empty()) refused = address.text();
    return ok;
  }
  Status refusal() const { return fail(REFUSED_ADDRESS + refused); }

  // Straight to the server, a name must resolve; through a proxy it need not.
  Status check_host(const std::string& host, std::uint16_t port, bool proxied) {
    Result<std::vector<IpAddress>> addresses = std::vector<IpAddress>{};
    // A literal address needs no lookup, so policy.resolve is not asked about it.
    if (auto literal = IpAddress::parse(host))
      addresses->push_back(*literal);
    else
      addresses = policy.resolve ? policy.resolve(host, port) : resolve_host(host, port);
    if (!addresses || addresses->empty()) {
      if (proxied) return {};
      if (!addresses) return fail("couldn't resolve host name " + host + ": " + addresses.error());
      return fail("couldn't resolve host name " + host);
    }
    // One refused address among several is enough to fail the hop, even if the others are allowed.
    for (const auto& a : *addresses)
      if (!allowed(a, port)) return refusal();
    return {};
  }
};

Result<HttpResponse> one_hop(const ParsedUrl& url, HttpOptions hop, Checker& checker) {
  if (url.scheme != "http" && url.scheme != "https")
    return fail("only http and https addresses are fetched");
  std::uint16_t port = url.port.value_or(url.scheme == "http" ? 80 : 443);
  std::string host(bare_host(url.host));
  auto proxy = environment_proxy(url.scheme, host);
  if (auto s = checker.check_host(host, port, proxy.has_value()); !s)
    return std::move(s).take_error();
  // Redirects must come back as plain responses, so that public_get can check the next server
  // before it is contacted.
  hop.follow_redirects = false;
  hop.proxy = proxy.value_or("");
  hop.allow_peer = nullptr;
  // Through a proxy the only peer is the proxy, which may well be on a private network.
  if (!proxy)
    hop.allow_peer = [&checker](const sockaddr* a, socklen_t length) {
      auto ip = IpAddress::from_sockaddr(a, length);
      auto peer_port = port_of_sockaddr(a, length);
      return ip && peer_port && checker.allowed(*ip, *peer_port);
    };
  auto response = http_get(url.normalized, hop);
  // A refused peer makes the request fail with a general connection error, so the refusal is
  // reported in its place.
  if (!response && !checker.refused.empty()) return std::move(checker.refusal()).take_error();
  return response;
}

}  // namespace

Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return fail(gai_strerror(rc));
  std::vector<IpAddress> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (auto ip = IpAddress::from_sockaddr(a->ai_addr, a->ai_addrlen)) out.push_back(*ip);
  }
  ::freeaddrinfo(list);
  return out;
}

Result<HttpResponse> public_get(const std::string& url, const HttpOptions& options,
                                const PeerPolicy& policy) {
  // Fixed once so that the hops share one budget: with a 10 s time-out, a first hop of 7 s leaves
  // 3 s for the second. A time-out of 0 skips the deadline checks below.
  auto deadline = Clock::now() + options.timeout;
  Checker checker{policy, {}};
  std::string address = url;
  for (long hop = 0;; ++hop) {
    auto parsed = parse_url(address);
    if (!parsed) return std::move(parsed).take_error();
    HttpOptions once = options;
    if (options.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return fail("the request timed out");
      once.timeout = left;
      once.connect_timeout = std::min(options.connect_timeout, left);
    }
    auto response = one_hop(*parsed, std::move(once), checker);
    if (!response || !options.follow_redirects || response->status / 100 != 3) return response;
    auto location = response->header("location");
    // A 3xx answer without a location, such as 304, is handed to the caller as it is.
    if (!location) return response;
    // hop counts the redirects already followed. With max_redirects at 2, three requests are sent
    // and a further redirect from the third fails.
    if (hop >= options.max_redirects) return fail("too many redirects");
    // A relative location is resolved against the address of this hop, not the one first asked
    // for.
    auto next = resolve_url(parsed->normalized, *location);
    if (!next) return std::move(next).take_error();
    address = std::move(*next);
  }
}

}  // namespace vd::wrap
