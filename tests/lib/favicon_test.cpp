/*
 * Runs the fetching, scaling and caching of icons against HTTP servers on the loopback address,
 * with the cache in a temporary folder. A test fills Routes, builds a FaviconService, asks it for
 * addresses and judges the status, the cached file and the counts of connections and fetches.
 * Answers may arrive on another thread, so they are collected under a lock and waited for.
 * Failures are cached as empty files under a name made from the address, so a test that wants a
 * fresh fetch needs an address not asked for before, or an aged file.
 */
#include "lib/favicon.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <set>

#include "servers/forward_proxy.h"
#include "servers/local_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace vd::lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A picture of the given size encoded by the codec ("png", "jpeg", "ico", "bmp").
std::string picture(const char* type, int w, int h) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
  gdk_pixbuf_fill(p, 0x3366ccff);
  gchar* data = nullptr;
  gsize size = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer(p, &data, &size, type, nullptr, nullptr);
  g_object_unref(p);
  EXPECT_TRUE(ok) << type;
  // Copied by length, because encoded pictures contain zero bytes, and before g_free releases the
  // buffer.
  std::string out(data, size);
  g_free(data);
  return out;
}

// Reads width and height from the PNG header, where they are big-endian at bytes 16 and 20: 00 00
// 00 40 gives 64. Data too short to hold both, or without the P of the signature, gives {0, 0}.
std::pair<int, int> png_size(const std::vector<std::uint8_t>& png) {
  if (png.size() < 24 || png[1] != 'P') return {0, 0};
  auto be32 = [&](std::size_t i) {
    return (png[i] << 24) | (png[i + 1] << 16) | (png[i + 2] << 8) | png[i + 3];
  };
  return {be32(16), be32(20)};
}

// Collects the answers of responders handed out.
class Answers {
public:
  // The responder keeps a pointer to this object, so the object has to live until the last answer
  // is in.
  shell::SchemeResponder responder() {
    return shell::SchemeResponder([this](shell::SchemeResponse r) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(r));
      cv_.notify_all();
    });
  }
  // Blocks without a time limit until n answers are in, so a lost answer hangs the test. The copy
  // returned is in order of arrival, which need not be the order of the requests.
  std::vector<shell::SchemeResponse> wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return got_.size() >= n; });
    return got_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<shell::SchemeResponse> got_;
};

using test::Connection;
using test::LocalServer;

struct Routes {
  std::map<std::string, std::string> answers;  // path -> whole answer
  // Atomic because the test sets it while handlers are polling it.
  std::atomic<bool> release{false};            // for paths under /hold/
  std::chrono::milliseconds delay{0};
};

// The handler keeps a reference, so the Routes must outlive the server. It reads the map without a
// lock, so answers have to be in place before the first request. Paths under /hold/ are dealt with
// first and skip the delay.
LocalServer::Handler route(Routes& routes) {
  return [&routes](Connection& c) {
    if (c.path.starts_with("/hold/")) {
      // Waits in short steps, so the handler can leave soon after release is set or when pause()
      // returns false.
      while (!routes.release && c.pause(5ms)) {
      }
      c.send(test::http_answer("HTTP/1.1 404 Not Found", "", ""));
      return;
    }
    if (routes.delay.count() && !c.pause(routes.delay)) return;
    // The query is cut off for the look-up: /i.png?x is answered like /i.png, though the service
    // sees two addresses. With no question mark, find gives npos and the whole path is kept.
    auto it = routes.answers.find(c.path.substr(0, c.path.find('?')));
    if (it == routes.answers.end()) {
      c.send(test::http_answer("HTTP/1.1 404 Not Found", "", ""));
      return;
    }
    c.send(it->second);
  };
}

std::string ok(const std::string& body, std::string_view type = "image/png") {
  return test::http_answer("HTTP/1.1 200 OK", type, body);
}

std::string redirect(const std::string& to) {
  return test::http_head("HTTP/1.1 302 Found",
                         {"Location: " + to, "Content-Length: 0", "Connection: close"});
}

class Favicon : public ::testing::Test {
protected:
  test::TempDir dir;
  fs::path cache = dir.path() / "data" / "favicons";
  Routes routes;
  // Declared after routes, so it is destroyed first and its handler never refers to a dead Routes.
  LocalServer server{route(routes)};

  // The real rule, except for this test's own server.
  FaviconOptions options() {
    FaviconOptions o;
    o.cache = cache;
    std::uint16_t mine = server.port();
    o.allow = [mine](const IpAddress& a, std::uint16_t port) {
      if (a.text() == "127.0.0.1" && port == mine) return true;
      return !is_private_ip(a);
    };
    return o;
  }
  fs::path cache_file(const std::string& address) { return cache / favicon_file_name(address); }
  // Moves the file's times back by the given seconds; a negative number puts them in the future.
  void age(const std::string& address, std::time_t seconds) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, cache_file(address).c_str(), times, 0), 0);
  }
  // Waits before returning, because the responder points at the local Answers.
  shell::SchemeResponse ask(FaviconService& service, const std::string& address) {
    Answers answers;
    service.request(address, answers.responder());
    return answers.wait(1).front();
  }
};

TEST(FaviconName, IsTheFnv1aOfTheAddress) {
  // With no bytes to mix in, the hash is still the 64-bit FNV-1a starting value, printed as
  // sixteen hex digits.
  EXPECT_EQ(favicon_file_name(""), "cbf29ce484222325.png");
  EXPECT_EQ(favicon_file_name("a"), "af63dc4c8601ec8c.png");
}

TEST_F(Favicon, IconsAreScaledToFitAndServedFromTheCacheAfterwards) {
  routes.answers["/i.ico"] = ok(picture("ico", 16, 16), "image/x-icon");
  routes.answers["/wide.jpg"] = ok(picture("jpeg", 300, 150), "image/jpeg");
  routes.answers["/tall.bmp"] = ok(picture("bmp", 10, 1000), "");
  routes.answers["/big.png"] = ok(picture("png", 640, 640));
  FaviconService service(options());
  // The longer side becomes 64, also for small icons, and the other side keeps the proportion: 300
  // x 150 gives 64 x 32. For 10 x 1000 the width would be 0.64, and it comes out as 1 rather than
  // 0.
  const std::pair<std::string, std::pair<int, int>> table[] = {{"/i.ico", {64, 64}},
                                                               {"/wide.jpg", {64, 32}},
                                                               {"/tall.bmp", {1, 64}},
                                                               {"/big.png", {64, 64}}};
  for (const auto& [path, size] : table) {
    auto r = ask(service, server.url(path));
    EXPECT_EQ(r.status, 200) << path;
    // The type is the same for all four because the service sends PNG, whatever format came in.
    EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", "image/png"}}));
    EXPECT_EQ(png_size(r.body), size) << path;
    auto stored = read_whole_file(cache_file(server.url(path)));
    ASSERT_TRUE(stored) << path;
    EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), r.body);
  }
  int before = server.connections();
  // An icon once stored is used for good, however old.
  age(server.url("/i.ico"), 10 * 365 * 86400);
  EXPECT_EQ(ask(service, server.url("/i.ico")).status, 200);
  // An unchanged count proves that the answer came from the cache. The four fetches below are one
  // for each address in the table.
  EXPECT_EQ(server.connections(), before);
  EXPECT_EQ(service.fetches(), 4u);
  EXPECT_EQ(server.requests().front().find("User-Agent: VarnoDurav/1.0.9\r\n") != std::string::npos,
            true);
}

TEST_F(Favicon, RefusedAndUnusableAddressesLeaveAnEmptyFileWithoutConnecting) {
  // allow is left at its default here, so even the test's own server is out of bounds for strict.
  FaviconOptions real;
  real.cache = cache;
  FaviconService strict(real);
  FaviconService service(options());
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  const std::string refused[] = {server.url("/i.png"),
                                 "http://127.0.0.2:" + std::to_string(server.port()) + "/i.png",
                                 "http://[::1]:" + std::to_string(server.port()) + "/i.png",
                                 "http://[::ffff:127.0.0.1]:" + std::to_string(server.port()),
                                 "http://192.168.1.10/favicon.ico",
                                 "https://10.0.0.1/x.png",
                                 "http://0.0.0.0:" + std::to_string(server.port()) + "/i.png",
                                 "ftp://127.0.0.1/x.ico",
                                 "data:image/png;base64,AAAA",
                                 "file:///etc/passwd",
                                 "not an address",
                                 ""};
  for (const auto& address : refused) {
    auto r = ask(strict, address);
    EXPECT_EQ(r.status, 404) << address;
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.headers, (decltype(r.headers){{"Content-Type", "image/png"}}));
    std::error_code ec;
    // With an error code, file_size does not throw on a missing file but returns a huge value, so
    // the check fails unless an empty file is really there.
    EXPECT_EQ(fs::file_size(cache_file(address), ec), 0u) << address;
    EXPECT_FALSE(ec) << address;
  }
  EXPECT_EQ(server.connections(), 0);
  // Only the policy stood in the way: the same icon is fetched where the test allows it.
  EXPECT_EQ(ask(service, server.url("/i.png?x")).status, 200);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(cache))
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
}

TEST_F(Favicon, EveryRedirectAndEveryConnectionIsChecked) {
  // This server has a port that options() does not allow, so it stands for a forbidden target of a
  // redirect.
  Routes other_routes;
  LocalServer other(route(other_routes));
  other_routes.answers["/i.png"] = ok(picture("png", 8, 8));
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  routes.answers["/here"] = redirect("/i.png");
  routes.answers["/away"] = redirect(other.url("/i.png"));
  routes.answers["/ftp"] = redirect("ftp://8.8.8.8/i.png");
  routes.answers["/loop"] = redirect("/loop");
  FaviconService service(options());
  EXPECT_EQ(ask(service, server.url("/here")).status, 200);
  EXPECT_EQ(ask(service, server.url("/away")).status, 404);
  EXPECT_EQ(ask(service, server.url("/ftp")).status, 404);
  EXPECT_EQ(ask(service, server.url("/loop")).status, 404);
  EXPECT_EQ(other.connections(), 0);

  // A resolver that says the host is public does not get past the check at connect time.
  FaviconOptions lied;
  lied.cache = cache;
  lied.resolve = [](const std::string&, std::uint16_t) {
    return Result<std::vector<IpAddress>>(std::vector{*IpAddress::parse("8.8.8.8")});
  };
  FaviconService fooled(lied);
  EXPECT_EQ(ask(fooled, other.url("/i.png")).status, 404);
  EXPECT_EQ(other.connections(), 0);
}

// A proxy as the only way out: each hop's name is checked here (a literal address, or a name
// resolving here to one, that is private is refused), then the proxy connects, also for a name
// that does not resolve here.
TEST_F(Favicon, ThroughAProxyNamesAreCheckedThenTheProxyConnects) {
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  routes.answers["/away"] = redirect("http://intranet.example.org/i.png");
  // All three names lead to the test's server, even the private one, so a skipped check would show
  // up as a delivered icon or an extra request.
  test::ForwardProxy proxy({{"icons.example.org:80", server.port()},
                            {"elsewhere.example.org:80", server.port()},
                            {"intranet.example.org:80", server.port()}});
  // Proxy settings from the surrounding environment, such as a no_proxy list, could change the
  // route, so each of them is fixed for this test.
  test::ScopedEnv http("http_proxy", proxy.url().c_str()), https("https_proxy", nullptr);
  test::ScopedEnv all("all_proxy", nullptr), no("no_proxy", nullptr), no_upper("NO_PROXY", nullptr);
  FaviconOptions o;
  o.cache = cache;
  // One name is public, one is private, and any other fails to resolve, as elsewhere.example.org
  // does.
  o.resolve = [](const std::string& host, std::uint16_t) -> Result<std::vector<IpAddress>> {
    if (host == "icons.example.org") return std::vector{*IpAddress::parse("93.184.216.34")};
    if (host == "intranet.example.org") return std::vector{*IpAddress::parse("10.1.2.3")};
    return fail("Name or service not known");
  };
  struct Case {
    std::string address;
    bool icon;
    std::vector<std::string> asked;  // of the proxy
  };
  const Case cases[] = {
      {"http://icons.example.org/i.png", true, {"GET http://icons.example.org/i.png HTTP/1.1"}},
      {"http://elsewhere.example.org/i.png",
       true,
       {"GET http://elsewhere.example.org/i.png HTTP/1.1"}},
      {"http://intranet.example.org/i.png", false, {}},
      {"http://10.1.2.3/i.png", false, {}},
      {"http://icons.example.org/away", false, {"GET http://icons.example.org/away HTTP/1.1"}},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    auto png = download_favicon(o, c.address);
    EXPECT_EQ(png.has_value(), c.icon) << c.address;
    if (png) {
      EXPECT_EQ(png_size({png->begin(), png->end()}), (std::pair{64, 64}));
    }
    auto asked = proxy.requests();
    // The proxy's list keeps growing, so only the requests after the first seen ones belong to
    // this case.
    EXPECT_EQ(std::vector(asked.begin() + static_cast<long>(seen), asked.end()), c.asked)
        << c.address;
    seen = asked.size();
  }
  // Two requests for the icon and one for /away; the redirect to the intranet name was stopped
  // before the proxy was asked.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Favicon, BodyAndPictureCapsHoldBeforeDecoding) {
  // A PNG head that claims 100000 x 100000 pixels.
  std::string head = picture("png", 1, 1).substr(0, 33);
  // Width starts at byte 16 and height at byte 20. The bytes 00 01 86 a0 are 65536 + 34464 =
  // 100000.
  for (int i : {16, 20}) {
    head[i] = 0;
    head[i + 1] = 0x01;
    head[i + 2] = static_cast<char>(0x86);
    head[i + 3] = static_cast<char>(0xa0);
  }
  routes.answers["/huge.png"] = ok(head);
  routes.answers["/long.png"] = ok(std::string(FAVICON_MAX_BODY + 1, 'x'));
  routes.answers["/text"] = ok("<html>no icon</html>", "text/html");
  // The body is a good picture, so it is the 404 status alone that must refuse it.
  routes.answers["/gone"] =
      test::http_answer("HTTP/1.1 404 Not Found", "image/png", picture("png", 4, 4));
  FaviconService service(options());
  for (const char* path : {"/huge.png", "/long.png", "/text", "/gone"}) {
    EXPECT_EQ(ask(service, server.url(path)).status, 404) << path;
    EXPECT_EQ(fs::file_size(cache_file(server.url(path))), 0u) << path;
  }
  EXPECT_FALSE(favicon_png(head));
}

TEST_F(Favicon, AStalledServerTimesOutIntoAnEmptyFile) {
  FaviconOptions o = options();
  o.timeout = 300ms;
  FaviconService service(o);
  EXPECT_EQ(ask(service, server.url("/hold/1")).status, 404);
  EXPECT_TRUE(fs::exists(cache_file(server.url("/hold/1"))));
  EXPECT_EQ(fs::file_size(cache_file(server.url("/hold/1"))), 0u);
  // Lets the held handler leave its loop before the server is torn down.
  routes.release = true;
}

TEST_F(Favicon, AnEmptyFileStandsForAWeekThenTheAddressIsFetchedAgain) {
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  std::string address = server.url("/i.png");
  FaviconService service(options());
  ASSERT_TRUE(write_file_atomic(cache_file(address), ""));
  // A week is 604800 seconds. Staying 60 seconds below it leaves room for the time the test itself
  // takes.
  age(address, 604'799 - 60);
  EXPECT_EQ(ask(service, address).status, 404);
  EXPECT_EQ(server.connections(), 0);
  // Exactly one week old already counts as expired.
  age(address, 604'800);
  EXPECT_EQ(ask(service, address).status, 200);
  EXPECT_EQ(server.connections(), 1);

  std::string future = server.url("/i.png?future");
  ASSERT_TRUE(write_file_atomic(cache_file(future), ""));
  // An empty file dated an hour ahead is not believed, so the address is fetched at once.
  age(future, -3600);
  EXPECT_EQ(ask(service, future).status, 200);
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(Favicon, ManyRequestsForOneAddressShareOneFetch) {
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  // Keeps the first fetch running while the other requests come in. Those that come after it has
  // ended find the stored icon, so the count stays at one either way.
  routes.delay = 200ms;
  FaviconService service(options());
  Answers answers;
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t)
    askers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) service.request(server.url("/i.png"), answers.responder());
    });
  for (auto& t : askers) t.join();
  // Four threads with ten requests each make 40 answers: sharing a fetch must not swallow a
  // request.
  for (const auto& r : answers.wait(40)) EXPECT_EQ(r.status, 200);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(service.fetches(), 1u);
}

// A page of 200 icons whose servers all hang does not hold back one that answers.
TEST_F(Favicon, StalledFetchesDoNotHoldBackOthers) {
  routes.answers["/i.png"] = ok(picture("png", 8, 8));
  FaviconOptions o = options();
  // Long enough that no stalled fetch times out and makes room; the good icon has to arrive while
  // all 200 are still held.
  o.timeout = 120s;
  FaviconService service(o);
  Answers stalled;
  for (int i = 0; i < 200; ++i)
    service.request(server.url("/hold/" + std::to_string(i)), stalled.responder());
  EXPECT_EQ(ask(service, server.url("/i.png")).status, 200);
  routes.release = true;
  for (const auto& r : stalled.wait(200)) EXPECT_EQ(r.status, 404);
  EXPECT_EQ(service.fetches(), 201u);
}

TEST_F(Favicon, TheSchemeDecodesThePathAndNeedsACacheFolder) {
  routes.answers["/a%20b.png"] = ok(picture("png", 8, 8));
  FaviconService service(options());
  Answers answers;
  shell::SchemeRequest request;
  // The address is decoded exactly once: %2520 becomes %20, which stays in the address and in the
  // cache name. The leading slashes are not part of it.
  request.path = "//http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) + "%2Fa%2520b.png";
  serve_favicon(service, request, answers.responder());
  EXPECT_EQ(answers.wait(1)[0].status, 200);
  EXPECT_TRUE(fs::exists(cache_file(server.url("/a%20b.png"))));

  FaviconOptions none = options();
  none.cache.reset();
  FaviconService nowhere(none);
  // The same address has just given an icon, so the missing cache folder is what makes this a 404.
  EXPECT_EQ(ask(nowhere, server.url("/a%20b.png")).status, 404);
}

}  // namespace
}  // namespace vd::lib
