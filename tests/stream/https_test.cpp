/*
 * Reads a station over HTTPS from a local server, first with its CA file set, then with a 404
 * fault, then with the CA file removed. The three opens share one server and one options object,
 * so their order matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "durav/stream/station_stream.h"
#include "servers/fake_https.h"

namespace vd::durav::stream {
namespace {

using namespace std::chrono_literals;

TEST(HttpsStation, ErrorStatusIsNeverRetriedRaw) {
  test::FakeHttpsDirectory server(1);
  StreamOptions options{1000ms, 500ms, 1000ms, 2000ms, 3000ms, server.ca_file(), {}};
  server.set_response("/live", "AUDIOBYTES");

  auto s = open_station_stream(server.base(0) + "/live", {}, options);
  ASSERT_TRUE(s.ok()) << s.error();
  std::string got;
  std::uint8_t buf[64];
  for (;;) {
    auto n = s->reader->read(buf);
    ASSERT_TRUE(n.ok()) << n.error();
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, "AUDIOBYTES");
  ASSERT_FALSE(server.log().empty());
  EXPECT_EQ(server.log().back().agent, "VarnoDurav/1.0.9");

  // The same address has just worked, so the failure comes from the status alone.
  server.set_fault(0, "404");
  s = open_station_stream(server.base(0) + "/live", {}, options);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station answered 404 Not Found");

  // Without the test CA the certificate is refused, and there is still no raw retry.
  server.set_fault(0, "");
  options.ca_file.clear();
  s = open_station_stream(server.base(0) + "/live", {}, options);
  ASSERT_FALSE(s.ok());
  // This word in the message is taken as the sign of a raw retry.
  EXPECT_EQ(s.error().find("legacy"), std::string::npos) << s.error();
}

}  // namespace
}  // namespace vd::durav::stream
