/*
 * Checks how address text and socket structures become IpAddress values, and which of those values
 * count as private. Table cases go from text through parse to is_private_ip, while others hand a
 * whole list to is_private_address or ask embedded_ipv4 for the IPv4 address inside an IPv6 one.
 * Input that cannot be read gives an empty result rather than a default address, so a result under
 * test is asserted before it is dereferenced.
 */
#include "util/ip_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <vector>

namespace vd {
namespace {

TEST(IpAddress, PrivateRangesAndTheirEdges) {
  const std::pair<const char*, bool> table[] = {
      // IPv4
      {"0.0.0.0", true},
      {"0.1.2.3", true},
      {"1.0.0.0", false},
      {"9.255.255.255", false},
      {"10.0.0.0", true},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"100.63.255.255", false},
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"126.255.255.255", false},
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"169.253.255.255", false},
      {"169.254.0.1", true},
      {"169.255.0.0", false},
      {"172.15.255.255", false},
      {"172.16.0.0", true},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"192.167.255.255", false},
      {"192.168.1.10", true},
      {"192.169.0.0", false},
      {"223.255.255.255", false},
      {"224.0.0.1", true},
      {"239.255.255.250", true},
      {"240.0.0.1", true},
      {"255.255.255.255", true},
      {"93.184.216.34", false},
      {"8.8.8.8", false},
      // IPv6 of its own
      {"::", true},
      {"::1", true},
      {"::2", true},  // IPv4-compatible 0.0.0.2
      {"fc00::1", true},
      {"fdff:ffff::1", true},
      {"fe00::1", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"ff0e::1", true},
      {"2001:db8::1", false},
      {"2606:4700::1111", false},
      {"64:ff9b:1::1", true},
      // IPv6 forms that carry an IPv4 address
      {"::ffff:127.0.0.1", true},
      {"::ffff:7f00:1", true},
      {"::ffff:10.1.2.3", true},
      {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},
      {"::ffff:0:127.0.0.1", true},
      {"::ffff:0:8.8.8.8", false},
      {"::127.0.0.1", true},
      {"::169.254.1.1", true},
      {"::8.8.8.8", false},
      {"64:ff9b::127.0.0.1", true},
      {"64:ff9b::192.168.1.1", true},
      {"64:ff9b::8.8.8.8", false},
      {"2002:7f00:1::", true},
      {"2002:c0a8:101::1", true},
      {"2002:0808:0808::1", false},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", true},   // Teredo client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f7f7:f7f7", false},  // Teredo client 8.8.8.8
  };
  for (auto [text, want] : table) {
    auto ip = IpAddress::parse(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(is_private_ip(*ip), want) << text;
  }
}

TEST(IpAddress, AnyPrivateAddressMakesTheHostPrivate) {
  std::vector<IpAddress> list{*IpAddress::parse("8.8.8.8"), *IpAddress::parse("2001:db8::1")};
  EXPECT_FALSE(is_private_address(list));
  // One private entry decides for the whole list, even in mapped form and after two public ones.
  list.push_back(*IpAddress::parse("::ffff:192.168.1.10"));
  EXPECT_TRUE(is_private_address(list));
  // An empty list gives false, so false alone does not prove that a host has a public address.
  EXPECT_FALSE(is_private_address({}));
}

TEST(IpAddress, FromSocketAddressesAndText) {
  sockaddr_in6 six{};
  six.sin6_family = AF_INET6;
  six.sin6_addr.s6_addr[15] = 1;
  auto ip = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&six), sizeof six);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->text(), "::1");
  // The family and the bytes are still valid here; a length one byte short of sockaddr_in6 is
  // enough to refuse it.
  EXPECT_FALSE(IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&six), sizeof six - 1));
  sockaddr_in four{};
  four.sin_family = AF_INET;
  // s_addr is in network byte order. Without htonl a little-endian machine would yield 1.0.0.127.
  four.sin_addr.s_addr = htonl(0x7f000001);
  ip = IpAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&four), sizeof four);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->text(), "127.0.0.1");
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(IpAddress::from_sockaddr(&other, sizeof other));
  // parse takes bare numeric addresses: host names, too few parts, a part above 255 and the
  // brackets of a URL are refused.
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.256", "::g", "[::1]"})
    EXPECT_FALSE(IpAddress::parse(bad)) << bad;
  // The low 32 bits, c000:0221, are the bytes c0 00 02 21, which read 192.0.2.33.
  EXPECT_EQ(embedded_ipv4(*IpAddress::parse("64:ff9b::c000:221"))->text(), "192.0.2.33");
  EXPECT_FALSE(embedded_ipv4(*IpAddress::parse("2001:db8::1")));
  EXPECT_FALSE(embedded_ipv4(*IpAddress::parse("8.8.8.8")));
}

}  // namespace
}  // namespace vd
