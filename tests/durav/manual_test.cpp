#include "durav/manual.h"

#include <gtest/gtest.h>

#include "durav/texts.h"
#include "durav/web_address.h"

namespace vd::durav {
namespace {

struct UrlCase {
  const char* input;
  const char* href;  // nullptr: the parser fails
  const char* host = "";
};

// Expectations taken from a WHATWG-conformant parser.
const UrlCase URL_CASES[] = {
    {"http://Example.COM:80", "http://example.com/", "example.com"},
    {"HTTPS://example.com:443/a/../b/./c", "https://example.com/b/c", "example.com"},
    {"  http://a.com/ x y  ", "http://a.com/%20x%20y", "a.com"},
    {"http://a.com/%7e?x y#f g", "http://a.com/%7e?x%20y#f%20g", "a.com"},
    {"http://user:pa:ss@host.com", "http://user:pa%3Ass@host.com/", "host.com"},
    {"http://0x7f.1", "http://127.0.0.1/", "127.0.0.1"},
    {"http://[::1]:8000/x", "http://[::1]:8000/x", "[::1]"},
    {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
    {"http://[0:0:0:0:0:0:0:0]", "http://[::]/", "[::]"},
    {"http://[::ffff:1.2.3.4]", "http://[::ffff:102:304]/", "[::ffff:102:304]"},
    {"http://m\xc3\xbcnchen.de/\xc3\xbc", "http://xn--mnchen-3ya.de/%C3%BC", "xn--mnchen-3ya.de"},
    {"http://xn--mnchen-3ya.de", "http://xn--mnchen-3ya.de/", "xn--mnchen-3ya.de"},
    {"http:example.com", "http://example.com/", "example.com"},
    {"http://a.com\\b\\c", "http://a.com/b/c", "a.com"},
    {"http://%41.com", "http://a.com/", "a.com"},
    {"http://a.com/?q='\"", "http://a.com/?q=%27%22", "a.com"},
    {"http://a.com:/x", "http://a.com/x", "a.com"},
    {"http://@x.com", "http://x.com/", "x.com"},
    {"http://a.com/%2e%2E/b", "http://a.com/b", "a.com"},
    {"http://a..b.com.", "http://a..b.com./", "a..b.com."},
    {"http://a.com/`{}", "http://a.com/%60%7B%7D", "a.com"},
    {"HTTP://A.COM/\xc3\x84?\xc3\xa4#\xc3\xa4", "http://a.com/%C3%84?%C3%A4#%C3%A4", "a.com"},
    {"http://a.com:8080", "http://a.com:8080/", "a.com"},
    {"https://a.com:80/", "https://a.com:80/", "a.com"},
    {"http://a.com/a/b/../../..", "http://a.com/", "a.com"},
    {"http://a.com/%zz", "http://a.com/%zz", "a.com"},
    {"http://a.com/a%2Fb", "http://a.com/a%2Fb", "a.com"},
    {"http://1.2.3", "http://1.2.0.3/", "1.2.0.3"},
    {"http://0300.0250.1.1", "http://192.168.1.1/", "192.168.1.1"},
    {"http://a.com#", "http://a.com/#", "a.com"},
    {"http://a.com?", "http://a.com/?", "a.com"},
    {"http://a.co\tm/x\n", "http://a.com/x", "a.com"},
    {"http://EXAMPLE.com./", "http://example.com./", "example.com."},
    {"ftp://x.com", "ftp://x.com/", "x.com"},
    {"http://1.2.3.256", nullptr},
    {"http://a b.com", nullptr},
    {"http://foo.0x", nullptr},
    {"example.com", nullptr},
    {"http://", nullptr},
    {"https://", nullptr},
    {"http://a.com:99999", nullptr},
    {"http://a.com:8x", nullptr},
    {"http://[fe80::1%25eth0]", nullptr},
    {"http://ex%00.com", nullptr},
    {"http://ab%2Fc.com", nullptr},
    {"http://u@:80", nullptr},
    {"", nullptr},
    {"   ", nullptr},
};

TEST(WebAddress, SerializesLikeTheStandard) {
  for (const auto& c : URL_CASES) {
    auto r = parse_web_address(c.input);
    if (!c.href) {
      EXPECT_FALSE(r.ok()) << c.input << " -> " << r->serialized;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    EXPECT_EQ(r->serialized, c.href) << c.input;
    EXPECT_EQ(r->host, c.host) << c.input;
  }
}

TEST(WebAddress, OtherSchemesParse) {
  EXPECT_EQ(parse_web_address("file:///x")->scheme, "file");
  EXPECT_EQ(parse_web_address("MailTo:a@b")->scheme, "mailto");
}

TEST(ManualStation, BuildsTheRecordFromTheRewrittenAddress) {
  auto s = make_manual_station("  HTTP://Radio.Example:80  ", "");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->url, "http://radio.example/");
  EXPECT_EQ(s->name, "radio.example");
  EXPECT_EQ(s->stationuuid, "manual-" + fnv1a_hex("http://radio.example/"));
  EXPECT_EQ(s->url_resolved, "");
  auto same = make_manual_station("http://radio.example/", "  My Radio \n");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->stationuuid, s->stationuuid);
  EXPECT_EQ(same->name, "My Radio");
}

TEST(ManualStation, RefusesWithTheTwoTexts) {
  EXPECT_EQ(make_manual_station("ftp://x.com/a", "").error(), NOT_HTTP_ADDRESS);
  EXPECT_EQ(make_manual_station("file:///tmp/x", "").error(), NOT_HTTP_ADDRESS);
  EXPECT_EQ(make_manual_station("radio.example/stream", "").error(), NOT_A_WEB_ADDRESS);
  EXPECT_EQ(make_manual_station("   ", "").error(), NOT_A_WEB_ADDRESS);
}

TEST(ManualStation, IdIsTwentyThreeCharacters) {
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
  EXPECT_EQ(fnv1a_hex("a"), "af63dc4c8601ec8c");
  for (const char* a : {"http://a/", "http://b.example:8000/x?y", "https://z/"}) {
    auto id = manual_station(a, "n").stationuuid;
    EXPECT_EQ(id.size(), 23u);
    EXPECT_TRUE(id.starts_with("manual-"));
  }
  // A hash below 2^60 keeps its leading zero.
  std::string found;
  for (int i = 0; i < 100000 && found.empty(); ++i) {
    auto h = fnv1a_hex(std::to_string(i));
    if (h[0] == '0') found = h;
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.size(), 16u);
}

}  // namespace
}  // namespace vd::durav
