#pragma once
// IP addresses as bytes, and the rule of which ones a fetch on behalf of a page may not reach
// (this machine, private and link-local networks, multicast and the like). Pure; any thread.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  // "a.b.c.d" or the usual IPv6 text; nothing for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  // From an AF_INET or AF_INET6 socket address; nothing for other families or short lengths.
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address, socklen_t length);
  std::string text() const;
};

// The port of an AF_INET or AF_INET6 socket address; nothing for other families or short lengths.
std::optional<std::uint16_t> port_of_sockaddr(const sockaddr* address, socklen_t length);

// The IPv4 address an IPv6 address carries: IPv4-mapped (::ffff:0:0/96), IPv4-compatible
// (::/96 except :: and ::1), IPv4-translated (::ffff:0:0:0/96), NAT64 (64:ff9b::/96), 6to4
// (2002::/16) and Teredo (2001::/32, the client's address); nothing otherwise.
std::optional<IpAddress> embedded_ipv4(const IpAddress& address);

// True for 0.0.0.0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16, multicast
// 224/4, reserved 240/4 (with 255.255.255.255); ::, ::1, fc00::/7, fe80::/10, fec0::/10,
// ff00::/8 and the local-use NAT64 prefix 64:ff9b:1::/48; and for an IPv6 address whose
// embedded IPv4 address is one of the IPv4 ones.
bool is_private_ip(const IpAddress& address);

// True when any of the addresses is private.
bool is_private_address(std::span<const IpAddress> addresses);

}  // namespace vd
