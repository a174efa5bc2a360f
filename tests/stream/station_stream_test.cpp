/*
 * Opens station streams against servers on the loopback address and checks the audio bytes,
 * content type, titles, error text, requests sent and threads left behind. Handlers are written
 * inline or put together from route(), answer() and redirect(), and read_all() drains an opened
 * stream into a string or an error. IcyBody builds the wire form and the bare audio together, so a
 * test can compare what was read with what should remain once the title blocks are taken out.
 * Objects that a handler or title sink refers to are declared before the server or stream that
 * uses them, because they must outlive it.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "durav/stream/station_stream.h"
#include "servers/local_server.h"

namespace vd::durav::stream {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::http_answer;
using test::http_head;
using test::LocalServer;

// Filled by position, so the values must follow the member order of StreamOptions. The time bounds
// asserted below, 5 s for a silent server and 8 s for a stalled one, rely on these short limits.
const StreamOptions FAST{1000ms, 500ms, 2000ms, 2000ms, 10000ms, {}, {}};

// One length byte counting units of 16 bytes, then the text padded with zeros to that length. A
// text of 35 bytes gives (35 + 15) / 16 = 3, so the block is 1 + 48 bytes and ends in 13 zeros. An
// empty text gives a single zero byte. The count has to fit one byte, so the text may have at most
// 255 * 16 = 4080 bytes.
std::string icy_block(const std::string& text) {
  std::size_t len = (text.size() + 15) / 16;
  std::string out(1 + len * 16, '\0');
  out[0] = static_cast<char>(len);
  out.replace(1, text.size(), text);
  return out;
}

// Audio of `blocks` runs of `metaint` bytes, each followed by a block naming titles[i].
struct IcyBody {
  std::string wire, audio;
  // Run b is filled with its own letter, 'a' for the first and 'b' for the second, starting again
  // after 26, so lost or swapped audio shows in a comparison. `metaint` must equal the icy-metaint
  // the handler announces, or the client would look for the blocks at the wrong offsets.
  IcyBody(std::size_t metaint, const std::vector<std::string>& titles) {
    for (std::size_t b = 0; b < titles.size(); ++b) {
      std::string run(metaint, static_cast<char>('a' + b % 26));
      audio += run;
      wire += run + icy_block("StreamTitle='" + titles[b] + "';StreamUrl='';");
    }
  }
};

// Reads until a read gives zero bytes, which counts as the end. An error discards what was
// collected before it. `limit` is checked only between reads, so the result can run past it by
// part of a buffer.
Result<std::string> read_all(audio::ByteReader& reader, std::size_t limit = SIZE_MAX) {
  std::string out;
  std::uint8_t buf[4096];
  while (out.size() < limit) {
    auto n = reader.read(buf);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

// The sink's callback holds `this`, so the object must stay in place and outlive the stream. The
// callback takes the lock; the tests read `seen` without it, after read_all() has reached the end.
struct Titles {
  std::mutex mutex;
  std::vector<std::string> seen;
  TitleSink sink(std::string name = "Test FM") {
    return {std::move(name), [this](const std::string& t) {
              std::lock_guard lock(mutex);
              seen.push_back(t);
            }};
  }
};

using Routes = std::map<std::string, std::function<void(Connection&)>>;
// Paths must match a key exactly. Whatever is not in the table gets the 404, which the web page
// case in PlaylistSniffingAndLimits depends on.
LocalServer::Handler route(Routes routes) {
  return [routes = std::move(routes)](Connection& c) {
    auto it = routes.find(c.path);
    if (it == routes.end()) {
      c.send(http_answer("HTTP/1.0 404 Not Found", "text/plain", "no"));
      return;
    }
    it->second(c);
  };
}
auto answer(std::string type, std::string body) {
  return [type, body](Connection& c) { c.send(http_answer("HTTP/1.1 200 OK", type, body)); };
}
// `to` goes into the Location header as given, so a bare path leaves it to the client to resolve
// it against the current address. The zero length tells the client that no body follows.
auto redirect(std::string to) {
  return [to](Connection& c) {
    c.send(http_head("HTTP/1.1 302 Found", {"Location: " + to, "Content-Length: 0"}));
  };
}

TEST(StationStream, PlainStreamWithTitles) {
  // Four blocks but two expected titles: the repeated "A - One" is reported once, and "Test FM" is
  // left out because it equals the station name given by titles.sink().
  IcyBody body(1000, {"A - One", "A - One", "Test FM", "B - Two"});
  LocalServer server(route({{"/live", [&](Connection& c) {
                               c.send(http_head("HTTP/1.1 200 OK",
                                                {"Content-Type: audio/mpeg", "icy-metaint: 1000"}) +
                                      body.wire);
                             }}}));
  Titles titles;
  auto s = open_station_stream(server.url("/live"), titles.sink(), FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "audio/mpeg");
  auto got = read_all(*s->reader);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, body.audio);
  EXPECT_EQ(titles.seen, (std::vector<std::string>{"A - One", "B - Two"}));
  auto head = server.requests().at(0);
  // The line end is part of the search text, so a value that merely starts with 1 would not match.
  EXPECT_NE(head.find("Icy-MetaData: 1\r\n"), std::string::npos);
  EXPECT_NE(head.find("User-Agent: VarnoDurav/1.0.9\r\n"), std::string::npos);
}

TEST(StationStream, LargeBodyArrivesIntactThroughBackpressure) {
  std::string body(3 << 20, '\0');
  std::uint32_t x = 12345;
  // A fixed seed gives the same bytes on each run, and unsigned arithmetic wraps at 32 bits. The
  // first step turns 12345 into 3554416254, whose top byte is 211. The top byte is used because
  // the low bits of such a generator repeat after short periods.
  for (char& c : body) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  LocalServer server([&](Connection& c) {
    c.send(http_head("HTTP/1.1 200 OK", {"Content-Type: audio/aac"}) + body);
  });
  auto s = open_station_stream(server.url("/big"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  std::this_thread::sleep_for(100ms);  // let the channel and the client's buffer fill up
  auto got = read_all(*s->reader);
  ASSERT_TRUE(got.ok()) << got.error();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
  EXPECT_TRUE(*got == body);
}

TEST(StationStream, OldIcyServer) {
  // A run of 16000 bytes is longer than the 4096-byte buffer in read_all(), so it takes several
  // reads to cross one.
  IcyBody body(16000, {"Old - Song", "Old - Song"});
  LocalServer server([&](Connection& c) {
    // The status line is not HTTP and the header names are in lower case; both the interval and
    // the content type still have to be picked up.
    c.send("ICY 200 OK\r\nicy-metaint: 16000\r\ncontent-type: audio/mpeg\r\n\r\n" + body.wire);
  });
  Titles titles;
  auto s = open_station_stream(server.url("/s?x=1"), titles.sink(), FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "audio/mpeg");
  auto got = read_all(*s->reader);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, body.audio);
  EXPECT_EQ(titles.seen, std::vector<std::string>{"Old - Song"});
  auto heads = server.requests();
  ASSERT_FALSE(heads.empty());
  // The last head is the raw request. Comparing the whole text pins the header order, the query
  // string and version 1.0.
  EXPECT_EQ(heads.back(),
            "GET /s?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: VarnoDurav/1.0.9\r\nIcy-MetaData: 1\r\n"
                "Connection: close\r\n\r\n");
}

TEST(StationStream, ErrorStatusIsRetriedRawOnlyForLowerCaseHttp) {
  LocalServer server([](Connection& c) { c.send(http_answer("HTTP/1.0 404 Not Found", "", "")); });
  auto s = open_station_stream(server.url("/gone"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(
      s.error(),
      "the station answered 404 Not Found (legacy: unexpected answer HTTP/1.0 404 Not Found)");
  // One normal request and one raw retry. The error joins both results, with the raw one in
  // brackets quoting the status line as the server sent it.
  EXPECT_EQ(server.requests().size(), 2u);

  std::string upper = server.url("/gone");
  // Only the scheme changes to upper case, which rules out the raw retry: the error loses its
  // bracketed part, and the running total of requests grows by one, from 2 to 3.
  upper.replace(0, 4, "HTTP");
  s = open_station_stream(upper, {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station answered 404 Not Found");
  EXPECT_EQ(server.requests().size(), 3u);

  // The server's own phrase "Whatever" must not appear in the message: the words after the number
  // depend on the code alone, and 599 has none.
  LocalServer odd([](Connection& c) { c.send(http_answer("HTTP/1.1 599 Whatever", "", "")); });
  std::string odd_url = odd.url("/");
  odd_url.replace(0, 4, "HTTP");
  s = open_station_stream(odd_url, {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station answered 599 <unknown status code>");
}

TEST(StationStream, RefusedConnectionAndControlCharacters) {
  // The server lives only inside the block. Its port is kept and used after the server has gone,
  // so that the connection is refused.
  std::uint16_t port;
  {
    LocalServer gone([](Connection&) {});
    port = gone.port();
  }
  auto s = open_station_stream("http://127.0.0.1:" + std::to_string(port) + "/", {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find(" (legacy: Connection refused)"), std::string::npos) << s.error();

  LocalServer server(
      [](Connection& c) { c.send(http_answer("HTTP/1.1 200 OK", "audio/mpeg", "x")); });
  // Copied into a request as it stands, this address would add a header line of its own. It has to
  // be refused before a connection is made, hence the count of 0.
  s = open_station_stream(server.url("/a\r\nX-Evil: 1"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(server.connections(), 0);
}

TEST(StationStream, NestedPlaylists) {
  LocalServer server(route({
      {"/p1.m3u", answer("audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,x\n/dir/p2.pls\n")},
      {"/dir/p2.pls",
       answer("audio/x-scpls",
              "[playlist]\nNumberOfEntries=2\nFile1=rtsp://127.0.0.1/a\nFile2=p3\n")},
      {"/dir/p3", answer("text/plain; charset=utf-8", "")},  // a plain stream named p3
      {"/q1.m3u", answer("audio/x-mpegurl", "/q2.m3u\n")},
      {"/q2.m3u", answer("text/plain", "/q3.m3u\n")},
      {"/q3.m3u", answer("", "/q4.m3u\n")},
      {"/q4.m3u", answer("audio/x-mpegurl", "/stream\n")},
      {"/h1.m3u", answer("audio/x-mpegurl", "/h2.m3u\n")},
      {"/h2.m3u", answer("audio/x-mpegurl", "/h3.m3u\n")},
      {"/h3.m3u", answer("audio/x-mpegurl", "/hls.m3u8\n")},
      {"/hls.m3u8",
       answer("audio/x-mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:1\nseg.aac\n#EXT-X-ENDLIST\n")},
      {"/seg.aac", answer("audio/aac", "AACDATA")},
      {"/s1.m3u", answer("audio/x-mpegurl", "/s2.m3u\n")},
      {"/s2.m3u", answer("audio/x-mpegurl", "/s3.m3u\n")},
      {"/s3.m3u", answer("audio/x-mpegurl", "/stream\n")},
      {"/stream", answer("audio/mpeg", "MPEGDATA")},
  }));
  // p1.m3u leads to /dir/p2.pls, where the rtsp entry is passed over and "p3" is resolved against
  // /dir/. The type text/plain does not make /dir/p3 a playlist, so it is opened as the stream.
  auto s = open_station_stream(server.url("/p1.m3u"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "text/plain; charset=utf-8");

  // Three lists in a row, s1 to s3, are still followed to the stream.
  s = open_station_stream(server.url("/s1.m3u"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_all(*s->reader).value(), "MPEGDATA");

  // The fourth list, q4, is one too many. q2 and q3 count as lists although their types are
  // text/plain and empty.
  s = open_station_stream(server.url("/q1.m3u"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "too many nested playlists");

  // The HLS list comes after three plain lists and is still accepted, so it does not count towards
  // that limit. Its stream reports an empty content type and delivers the segment's bytes.
  s = open_station_stream(server.url("/h1.m3u"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "");
  EXPECT_EQ(read_all(*s->reader).value(), "AACDATA");
}

TEST(StationStream, PlaylistSniffingAndLimits) {
  std::string huge = "#EXTM3U\n";
  while (huge.size() < PLAYLIST_BODY_MAX) huge += "# padding padding padding padding\n";
  // The only entry starts at or beyond PLAYLIST_BODY_MAX, so what is read up to that limit holds
  // nothing but comment lines and the list counts as empty.
  huge += "/stream\n";
  LocalServer server(route({
      {"/list.m3u", answer("text/plain", "/stream\n")},
      {"/list.txt", answer("text/plain", "/stream\n")},
      {"/huge.m3u", answer("audio/x-mpegurl", huge)},
      {"/html.pls", answer("text/html", "<html><body>not here</body></html>\n")},
      {"/stream", answer("audio/mpeg", "MPEGDATA")},
      // Lists written with a UTF-8 byte-order mark and CR LF line ends.
      {"/bom.m3u", answer("audio/x-mpegurl", "\xEF\xBB\xBF#EXTM3U\r\n/stream\r\n")},
      {"/bom.m3u8", answer("application/vnd.apple.mpegurl",
                           "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:1\r\n#EXTINF:1,\r\n"
                           "seg.aac\r\n#EXT-X-ENDLIST\r\n")},
      {"/seg.aac", answer("audio/aac", "AACDATA")},
  }));
  for (const char* path : {"/bom.m3u", "/bom.m3u8"}) {
    SCOPED_TRACE(path);
    auto s = open_station_stream(server.url(path), {}, FAST);
    ASSERT_TRUE(s.ok()) << s.error();
    auto got = read_all(*s->reader);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, std::string(path) == "/bom.m3u" ? "MPEGDATA" : "AACDATA");
  }

  auto s = open_station_stream(server.url("/list.m3u"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_all(*s->reader).value(), "MPEGDATA");

  // Same type and body as /list.m3u, but without a playlist ending in the path the text is
  // delivered unchanged as the stream.
  s = open_station_stream(server.url("/list.txt"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "text/plain");
  EXPECT_EQ(read_all(*s->reader).value(), "/stream\n");

  s = open_station_stream(server.url("/huge.m3u"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station's playlist is empty");

  // A web page at a playlist address: its first line is taken as an entry, which fails.
  s = open_station_stream(server.url("/html.pls"), {}, FAST);
  ASSERT_FALSE(s.ok());
  // rfind with position 0 tests for a prefix, which leaves room for the bracketed result of the
  // raw retry.
  EXPECT_EQ(s.error().rfind("the station answered 404 Not Found", 0), 0u) << s.error();
}

TEST(StationStream, RedirectsAreFollowed) {
  LocalServer server(route({
      {"/r1", redirect("/r2")},
      {"/r2", redirect("/dir/list.m3u")},
      {"/dir/list.m3u", answer("audio/x-mpegurl", "stream\n")},  // relative to the final address
      {"/dir/stream", answer("audio/mpeg", "MPEGDATA")},
  }));
  // Taken from /r1, the entry "stream" would become /stream, which is not in the table and would
  // give a 404.
  auto s = open_station_stream(server.url("/r1"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_all(*s->reader).value(), "MPEGDATA");
}

TEST(StationStream, SilentServerFailsWithinTheTimeouts) {
  LocalServer server([](Connection& c) { c.hold(); });
  auto start = std::chrono::steady_clock::now();
  auto s = open_station_stream(server.url("/"), {}, FAST);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(s.ok());
  // The bracketed part shows that the raw retry ran as well, so the 5 s must cover both attempts.
  EXPECT_NE(s.error().find(" (legacy: "), std::string::npos) << s.error();
  EXPECT_LT(took, 5s);
}

// A head that arrives one byte at a time never runs into a read time-out: the open's deadline
// ends it, in the normal request as in the raw retry, and closes the connections.
TEST(StationStream, TricklingHeadEndsAtTheOpenDeadline) {
  struct Case {
    const char* status;
    StreamOptions config;
    // Connections the server should have seen by the end; 1 means that no raw retry followed once
    // the deadline had passed.
    int connections;
  } cases[] = {
      // The normal request refuses the ICY line at once; the raw retry gets the trickle.
      {"ICY 200 OK", FAST, 2},
      // The normal request's own head time-out (20 s) is longer than the deadline.
      {"HTTP/1.0 200 OK", StreamOptions{}, 1},
      // A playlist whose body trickles in after its head.
      {"HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n#EXTM3U", StreamOptions{}, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::Trickle trickle;
    // The long run of x has no line end, so the header line, or the playlist line in the third
    // case, is never completed.
    trickle.text = std::string(c.status) + "\r\n" + std::string(4000, 'x');
    LocalServer server([&](Connection& conn) { trickle.serve(conn); });
    // A fixed point in time, not a time per attempt: in the first case the normal request and the
    // raw retry share the same 2.5 s.
    c.config.open_by = std::chrono::steady_clock::now() + 2500ms;
    auto s = open_station_stream(server.url("/"), {}, c.config);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), OPEN_TOO_LONG);
    EXPECT_LT(std::chrono::steady_clock::now(), *c.config.open_by + 1s);
    // The server may notice a closed connection slightly after the open returns, so the count gets
    // up to 300 * 10 ms = 3 s to arrive.
    for (int i = 0; i < 300 && trickle.left_by_peer < c.connections; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(trickle.left_by_peer.load(), c.connections);
  }
}

TEST(StationStream, StalledStreamStopsSending) {
  LocalServer server([](Connection& c) {
    if (!c.send(http_head("HTTP/1.1 200 OK", {"Content-Type: audio/mpeg"}) + "12345")) return;
    c.hold();
  });
  auto s = open_station_stream(server.url("/"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  auto start = std::chrono::steady_clock::now();
  // The head and five bytes arrived, so the open succeeded and the stall shows up only here, as a
  // read error.
  auto got = read_all(*s->reader);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the station stopped sending");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

TEST(StationStream, StalledPlaylistFails) {
  LocalServer server([](Connection& c) {
    if (c.send(http_head("HTTP/1.1 200 OK", {"Content-Type: audio/x-mpegurl"}) + "#EXTM3U\n"))
      c.hold();
  });
  auto start = std::chrono::steady_clock::now();
  // A playlist has to be read before there is a stream to return, so here the same stall fails the
  // open itself.
  auto s = open_station_stream(server.url("/list.m3u"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station stopped sending");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
}

// Linux lists one directory per thread of the process here; the names starting with a dot are "."
// and "..".
std::size_t thread_count() {
  std::size_t n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

TEST(StationStream, NoThreadLeftAfterQuickSkips) {
  auto endless = [](Connection& c) {
    if (!c.send(http_head("HTTP/1.1 200 OK", {"Content-Type: audio/mpeg", "icy-metaint: 100"})))
      return;
    std::string run(100, 'x');
    run += icy_block("StreamTitle='X - Y';");
    // Ends when send() fails, which happens once the client has dropped the connection.
    while (c.send(run)) {
    }
  };
  auto stall = [](Connection& c) {
    if (c.send(http_head("HTTP/1.1 200 OK", {"Content-Type: audio/mpeg"}) + "abc")) c.hold();
  };
  auto legacy = [](Connection& c) {
    if (c.send("ICY 200 OK\r\ncontent-type: audio/mpeg\r\n\r\nabc")) c.hold();
  };
  LocalServer server(route({
      {"/endless", endless},
      {"/stall", stall},
      {"/legacy", legacy},
      {"/live.m3u8", answer("application/vnd.apple.mpegurl",
                            "#EXT-X-TARGETDURATION:30\n#EXT-X-MEDIA-SEQUENCE:1\na.aac\n")},
      {"/a.aac", answer("audio/aac", "AAC")},
  }));
  // Taken with the server already running and no stream opened yet, so the server's standing
  // threads are part of the count.
  std::size_t baseline = thread_count();
  const char* paths[] = {"/endless", "/stall", "/legacy", "/live.m3u8"};
  // Each path comes up five times. The stream is destroyed at the end of every round after one
  // small read, while its source is still sending, holding or, for the live list with its 30 s
  // target duration, waiting for a newer list.
  for (int i = 0; i < 20; ++i) {
    auto s = open_station_stream(server.url(paths[i % 4]), {}, FAST);
    ASSERT_TRUE(s.ok()) << s.error();
    std::uint8_t buf[16];
    auto n = s->reader->read(buf);
    ASSERT_TRUE(n.ok()) << n.error();
  }
  // Threads may need a moment to wind down, so the count is polled for up to 5 s before the exact
  // comparison.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (thread_count() > baseline && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(thread_count(), baseline);
}

}  // namespace
}  // namespace vd::durav::stream
