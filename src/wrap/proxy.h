#pragma once
// The proxy that libcurl takes from the environment for a request, decided the way libcurl
// decides it, so that a caller can check a server itself before a proxy connects to it.

#include <optional>
#include <string>
#include <string_view>

namespace vd::wrap {

// The proxy for a request to `host` (a name, an IPv4 address or an IPv6 address with or
// without brackets) over `scheme` ("http" or "https"): http_proxy for http (never its upper
// case form), https_proxy or HTTPS_PROXY for https, else all_proxy or ALL_PROXY; nothing when
// none is set (empty counts as unset) or no_proxy / NO_PROXY exempts the host ("*", a name
// matching itself and its subdomains, an address or an address range such as 10.0.0.0/8).
// Reads the environment; any thread while nothing changes it.
std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host);

// A host of an address without the brackets of an IPv6 address. Pure.
std::string_view bare_host(std::string_view host);

// Whether a no_proxy list exempts `host` (the list's rules as above). Pure.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace vd::wrap
