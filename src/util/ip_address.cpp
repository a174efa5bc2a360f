/*
 * Parses and prints IP addresses, takes them and their ports out of socket addresses, and decides
 * which count as private. Each address is kept as bytes in network order with a flag for its
 * family, so the range tests are plain prefix comparisons. An IPv6 address is tested against its
 * own ranges first and then unwrapped, so that an IPv4 address carried inside it meets the same
 * rules as a bare one. The functions share no state.
 */
#include "util/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace vd {
namespace {

IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  out.bytes[2] = c;
  out.bytes[3] = d;
  return out;
}

// Reads four bytes starting at `at`, each XORed with mask; 0 copies them as they are and 0xff
// inverts them.
IpAddress v4_at(const std::array<std::uint8_t, 16>& b, std::size_t at, std::uint8_t mask = 0) {
  return v4(b[at] ^ mask, b[at + 1] ^ mask, b[at + 2] ^ mask, b[at + 3] ^ mask);
}

// Whether the first `bits` bits of the address equal those of `prefix`.
bool in(const IpAddress& a, std::initializer_list<std::uint8_t> prefix, int bits) {
  auto p = prefix.begin();
  for (int i = 0; bits > 0; ++i, bits -= 8, ++p) {
    std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((a.bytes[static_cast<std::size_t>(i)] & mask) != (*p & mask)) return false;
  }
  return true;
}

bool all_zero(const std::array<std::uint8_t, 16>& b, std::size_t from, std::size_t to) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(to), [](auto x) { return x == 0; });
}

bool is_private_v4(const IpAddress& a) {
  return in(a, {0}, 8) || in(a, {10}, 8) || in(a, {100, 64}, 10) || in(a, {127}, 8) ||
         in(a, {169, 254}, 16) || in(a, {172, 16}, 12) || in(a, {192, 168}, 16) ||
         in(a, {224}, 4) || in(a, {240}, 4);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view doesn't promise.
  std::string s(text);
  IpAddress out;
  if (inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
  out.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) return out;
  return std::nullopt;
}

std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
  if (!address) return std::nullopt;
  IpAddress out;
  // The length must cover the full structure for the family, or the copy below would read past the
  // caller's buffer.
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in4{};
    // Copied into a local of the right type instead of casting the pointer, which avoids alignment
    // and aliasing trouble.
    std::memcpy(&in4, address, sizeof in4);
    std::memcpy(out.bytes.data(), &in4.sin_addr, 4);
    return out;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    out.v6 = true;
    std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> port_of_sockaddr(const sockaddr* address, socklen_t length) {
  if (!address) return std::nullopt;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in4{};
    std::memcpy(&in4, address, sizeof in4);
    // Ports are stored in network order: bytes 0x1f 0x90 give 8080. Port 0 is returned as a value,
    // not as nothing.
    return ntohs(in4.sin_port);
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    return ntohs(in6.sin6_port);
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  // INET6_ADDRSTRLEN has room for either family with its terminator; the zero fill yields an empty
  // string if the conversion fails.
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IpAddress> embedded_ipv4(const IpAddress& a) {
  if (!a.v6) return std::nullopt;
  const auto& b = a.bytes;
  // ::ffff:a.b.c.d and ::ffff:0:a.b.c.d
  if (all_zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return v4_at(b, 12);
  if (all_zero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0)
    return v4_at(b, 12);
  // ::a.b.c.d, where :: and ::1 are addresses of their own.
  if (all_zero(b, 0, 12) && !(all_zero(b, 12, 15) && b[15] <= 1)) return v4_at(b, 12);
  if (in(a, {0x00, 0x64, 0xff, 0x9b}, 32) && all_zero(b, 4, 12)) return v4_at(b, 12);
  // In 6to4 the IPv4 address follows the 16-bit prefix directly, so it starts at byte 2 and not at
  // the end.
  if (in(a, {0x20, 0x02}, 16)) return v4_at(b, 2);
  // Teredo stores the client's address inverted: the bytes f5 ff ff fe become 10, 0, 0, 1.
  if (in(a, {0x20, 0x01, 0x00, 0x00}, 32)) return v4_at(b, 12, 0xff);
  return std::nullopt;
}

bool is_private_ip(const IpAddress& a) {
  if (!a.v6) return is_private_v4(a);
  const auto& b = a.bytes;
  if (all_zero(b, 0, 15) && b[15] <= 1) return true;
  // Seven bits of 0xfc cover both fc and fd as the first byte.
  if (in(a, {0xfc}, 7) || in(a, {0xfe, 0x80}, 10) || in(a, {0xfe, 0xc0}, 10) || in(a, {0xff}, 8) ||
      in(a, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48)) {
    return true;
  }
  // Nothing embedded means not private at this point, since the native IPv6 ranges have been
  // tested above.
  auto inner = embedded_ipv4(a);
  return inner && is_private_v4(*inner);
}

// One private entry makes the whole list private, even among public ones. An empty list gives
// false, so a caller has to handle "no addresses" itself.
bool is_private_address(std::span<const IpAddress> addresses) {
  return std::any_of(addresses.begin(), addresses.end(), is_private_ip);
}

}  // namespace vd
