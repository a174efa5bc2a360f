#pragma once
// A GET for an address that came from outside (a station's icon, the visualizer catalogue's
// packages) that reaches neither this machine nor a private network, straight or through the
// proxy the environment names. Redirects are followed here, one hop at a time, so that every
// hop's server is checked before anything connects to it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "util/ip_address.h"
#include "util/result.h"
#include "wrap/curl.h"

namespace vd::wrap {

inline constexpr const char* REFUSED_ADDRESS =
    "refused to connect to an address on this computer or a private network: ";

struct PeerPolicy {
  // Whether a request may reach this address and port. Empty: any address but private ones.
  std::function<bool(const IpAddress& address, std::uint16_t port)> allow;
  // Every address of a host. Empty: resolve_host.
  std::function<Result<std::vector<IpAddress>>(const std::string& host, std::uint16_t port)>
      resolve;
};

// The host's addresses by getaddrinfo; its error text on failure. Any thread; blocks.
Result<std::vector<IpAddress>> resolve_host(const std::string& host, std::uint16_t port);

// GET of an http or https address (https only with options.https_only). Before each hop, every
// address its host resolves to must be allowed. Straight to the server, a name that does not
// resolve fails, and the peer of every connection is asked again (a name can resolve anew in
// between). Through a proxy (environment_proxy), the proxy connects: a literal address or a
// name that resolves here is checked as above, and a name that does not resolve here is left
// to the proxy. A refusal fails with REFUSED_ADDRESS and the address. options.timeout (when not
// 0) spans every hop; redirects are followed up to options.max_redirects when
// options.follow_redirects is set. Any thread; blocks up to the time-out.
Result<HttpResponse> public_get(const std::string& url, const HttpOptions& options,
                                const PeerPolicy& policy);

}  // namespace vd::wrap
