/*
 * Works out which proxy, if any, the environment names for a request. environment_proxy first asks
 * no_proxy_matches whether the host is exempt, and only then looks at the variables for the scheme
 * and the general fallback. The exemption test splits the list into tokens and compares each as an
 * address range or as a name, depending on what the host itself is.
 */
#include "wrap/proxy.h"

#include <charconv>
#include <cstdlib>

#include "util/ip_address.h"

namespace vd::wrap {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The lower case variable wins; one that is set but empty falls through to the upper case one.
std::optional<std::string> env(const char* lower, const char* upper) {
  if (auto value = env(lower)) return value;
  return env(upper);
}

// "address" or "address/bits" against an address of the same family; no bits means all of them.
bool in_range(std::string_view token, const IpAddress& address) {
  auto slash = token.find('/');
  auto network = IpAddress::parse(bare_host(token.substr(0, slash)));
  int all = address.v6 ? 128 : 32;
  int bits = all;
  if (slash != std::string_view::npos) {
    auto digits = token.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (ec != std::errc() || end != digits.data() + digits.size() || bits > all) return false;
    // A suffix of /0 compares the full address, just like no suffix.
    if (bits == 0) bits = all;
  }
  if (!network || network->v6 != address.v6) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((network->bytes[byte] & mask) != (address.bytes[byte] & mask)) return false;
  }
  return true;
}

// "example.org" (or ".example.org") matches example.org and every name under it.
bool name_matches(std::string_view token, std::string_view name) {
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (token.empty() || token.size() > name.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::string_view tail = name.substr(name.size() - token.size());
  for (std::size_t i = 0; i < token.size(); ++i)
    if (lower(tail[i]) != lower(token[i])) return false;
  return token.size() == name.size() || name[name.size() - token.size() - 1] == '.';
}

}  // namespace

std::string_view bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  // The star counts only as the entire list, not as one token among others.
  if (list == "*") return true;
  std::string_view name = bare_host(host);
  if (name.empty()) return false;
  auto address = IpAddress::parse(name);
  // A fully qualified name may end in a dot; name_matches drops it from the token too, so both
  // spellings compare equal.
  if (!address && name.back() == '.') name.remove_suffix(1);
  std::size_t at = 0;
  while (at < list.size()) {
    auto end = list.find_first_of(", \t", at);
    if (end == std::string_view::npos) end = list.size();
    auto token = list.substr(at, end - at);
    at = end + 1;
    // Separators in a row, as in "a, b", leave empty tokens between them.
    if (token.empty()) continue;
    if (address ? in_range(token, *address) : name_matches(token, name)) return true;
  }
  return false;
}

std::optional<std::string> environment_proxy(std::string_view scheme, std::string_view host) {
  if (auto list = env("no_proxy", "NO_PROXY"); list && no_proxy_matches(*list, host))
    return std::nullopt;
  // libcurl never reads HTTP_PROXY: a CGI program gets it from a request's Proxy header.
  auto proxy = scheme == "http" ? env("http_proxy") : env("https_proxy", "HTTPS_PROXY");
  if (!proxy) proxy = env("all_proxy", "ALL_PROXY");
  return proxy;
}

}  // namespace vd::wrap
