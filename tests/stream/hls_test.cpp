/*
 * Plays HLS stations end to end against a scripted local HTTP server and compares the joined
 * segment audio with the expected text. A test fills in the playlist versions before it opens the
 * stream; from then on each media playlist request moves the script on by one version. Segments
 * carry their own number as audio, so the string from read_all shows which were played, in what
 * order and whether one was repeated or lost. Failures surface either on opening or on a later
 * read, and the tests tell the two apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "durav/stream/hls.h"
#include "durav/stream/station_stream.h"
#include "servers/local_server.h"
#include "stream/ts_writer.h"

namespace vd::durav::stream {
namespace {

using namespace std::chrono_literals;
using test::Connection;
using test::http_answer;
using test::http_head;
using test::LocalServer;

const StreamOptions FAST{1000ms, 500ms, 1000ms, 2000ms, 10000ms, {}, {}};

std::string ts_segment(const std::string& text) {
  test::TsBytes es;
  for (char c : text) es.push_back(static_cast<std::uint8_t>(c));
  std::string out;
  for (auto b : test::ts_pes(0x100, 0xC0, es)) out += static_cast<char>(b);
  return out;
}

// The length of 10 has to be given because the tag header holds zero bytes, which would end a
// plain C string early. Its last byte, 5, is the size of the TAGXX body that follows.
std::string id3_segment(const std::string& text) {
  std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10) + "TAGXX";
  return tag + text;
}

std::string media_playlist(std::uint64_t first, std::size_t count, bool ended,
                           const std::string& target = "1") {
  std::string p = "#EXTM3U\n#EXT-X-TARGETDURATION:" + target +
                  "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  for (std::size_t i = 0; i < count; ++i)
    p += "#EXTINF:1,\nseg" + std::to_string(first + i) + ".ts\n";
  if (ended) p += "#EXT-X-ENDLIST\n";
  return p;
}

// Serves a scripted sequence of media playlists (one per fetch, the last repeating) and
// segments "segN.ts" whose audio is "SEG<N>;".
struct HlsServer {
  // Guards the fetch count and the segment list, which the handler updates while a test may be
  // reading. Set versions and fail_reloads before opening the stream.
  std::mutex mutex;
  std::vector<std::string> versions;
  std::size_t fetches = 0;
  bool fail_reloads = false;
  std::vector<std::string> segment_paths;
  // Declared last so that it starts after the state its handler uses and is destroyed before it.
  LocalServer server{[this](Connection& c) { handle(c); }};

  void handle(Connection& c) {
    const std::string& p = c.path;
    if (p == "/master.m3u8") {
      c.send(http_answer(
          "HTTP/1.1 200 OK", "application/vnd.apple.mpegurl",
          "#EXTM3U\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlow/media.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=256000,CODECS=\"mp4a.40.2\"\n/v256\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=512000,CODECS=\"mp4a.40.2\"\nhigh/media.m3u8\n"));
    } else if (p == "/v256") {
      c.send(http_head("HTTP/1.1 302 Found", {"Location: /live/media.m3u8", "Content-Length: 0"}));
    } else if (p == "/live/media.m3u8" || p == "/media.m3u8") {
      std::string body;
      bool fail = false;
      {
        std::lock_guard lock(mutex);
        // The first fetch succeeds even with fail_reloads set, so the stream opens and only the
        // reloads fail.
        fail = fail_reloads && fetches > 0;
        body = versions[std::min(fetches, versions.size() - 1)];
        ++fetches;
      }
      if (fail)
        c.send(http_answer("HTTP/1.1 500 Internal Server Error", "", ""));
      else
        c.send(http_answer("HTTP/1.1 200 OK", "application/vnd.apple.mpegurl", body));
    } else if (p.find("/seg") != std::string::npos) {
      auto at = p.find("/seg") + 4;
      std::string n = p.substr(at, p.find('.', at) - at);
      {
        std::lock_guard lock(mutex);
        segment_paths.push_back(p);
      }
      std::string audio = "SEG" + n + ";";
      // Odd numbers come as plain audio behind an ID3 tag and even ones as a transport stream, so
      // a run of segments covers both forms.
      std::string body = std::stoul(n) % 2 ? id3_segment(audio) : ts_segment(audio);
      c.send(http_answer("HTTP/1.1 200 OK", "video/mp2t", body));
    } else {
      c.send(http_answer("HTTP/1.0 404 Not Found", "", ""));
    }
  }
  std::vector<std::string> segments() {
    std::lock_guard lock(mutex);
    return segment_paths;
  }
};

Result<std::string> read_all(audio::ByteReader& reader, std::size_t limit = SIZE_MAX) {
  std::string out;
  std::uint8_t buf[4096];
  while (out.size() < limit) {
    // Asking for no more than what is left keeps the result within limit, which lets a test leave
    // a live stream that has no end.
    auto n = reader.read(std::span(buf, std::min(sizeof buf, limit - out.size())));
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    out.append(reinterpret_cast<char*>(buf), *n);
  }
  return out;
}

TEST(HlsStream, MasterPicksVariantAndFollowsTheLiveWindow) {
  HlsServer hls;
  hls.versions = {media_playlist(10, 5, false), media_playlist(11, 5, false),
                  media_playlist(12, 5, false), media_playlist(13, 5, false)};
  auto s = open_station_stream(hls.server.url("/master.m3u8"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->content_type, "");
  // The 256000 variant is chosen. Its first window holds 10 to 14 and play starts three from the
  // end, at 12; the next two versions add 15 and 16.
  std::string want = "SEG12;SEG13;SEG14;SEG15;SEG16;";
  auto got = read_all(*s->reader, want.size());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, want);
  // Segments resolve against the variant's address after its redirect.
  auto paths = hls.segments();
  ASSERT_GE(paths.size(), 5u);
  EXPECT_EQ(paths[0], "/live/seg12.ts");
  EXPECT_EQ(paths[4], "/live/seg16.ts");
}

TEST(HlsStream, ReloadsResumeOrRestartAtTheLiveEdge) {
  HlsServer hls;
  hls.versions = {media_playlist(100, 10, false), media_playlist(101, 10, false),
                  media_playlist(200, 5, false), media_playlist(200, 5, true)};
  auto s = open_station_stream(hls.server.url("/media.m3u8"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  auto got = read_all(*s->reader);
  ASSERT_TRUE(got.ok()) << got.error();
  // Play starts at 107 in the window 100 to 109, and the reload adds 110. The next window begins
  // at 200, past the expected 111, so play restarts three from its end at 202. The ended version
  // adds nothing new and the stream stops.
  EXPECT_EQ(*got, "SEG107;SEG108;SEG109;SEG110;SEG202;SEG203;SEG204;");
}

TEST(HlsStream, EndedPlaylistPlaysAllThenEnds) {
  HlsServer hls;
  hls.versions = {media_playlist(7, 4, true)};
  auto s = open_station_stream(hls.server.url("/media.m3u8"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  auto got = read_all(*s->reader);
  ASSERT_TRUE(got.ok()) << got.error();
  // An ended playlist starts at its first segment, 7, and not three from the end, which would be
  // 8.
  EXPECT_EQ(*got, "SEG7;SEG8;SEG9;SEG10;");
}

TEST(HlsStream, FourthFailedReloadEndsTheStream) {
  HlsServer hls;
  hls.versions = {media_playlist(1, 1, false)};
  hls.fail_reloads = true;
  testing::internal::CaptureStderr();
  auto s = open_station_stream(hls.server.url("/media.m3u8"), {}, FAST);
  ASSERT_TRUE(s.ok()) << s.error();
  auto got = read_all(*s->reader);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the station answered 500 Internal Server Error");
  std::string line = "HLS playlist: the station answered 500 Internal Server Error\n";
  // Three failed reloads are logged and the stream goes on; the fourth becomes the read error
  // instead of a line.
  EXPECT_EQ(err, line + line + line);
}

TEST(HlsStream, OpenFailures) {
  LocalServer server([](Connection& c) {
    // The playlist names itself as its only variant, so no media playlist is ever reached.
    if (c.path == "/m.m3u8")
      c.send(http_answer("HTTP/1.1 200 OK", "application/vnd.apple.mpegurl",
                         "#EXT-X-STREAM-INF:BANDWIDTH=1\nm.m3u8\n"));
    else if (c.path == "/gone.m3u8")
      c.send(http_answer("HTTP/1.1 200 OK", "application/vnd.apple.mpegurl",
                         "#EXT-X-TARGETDURATION:1\nmissing.ts\n#EXT-X-ENDLIST\n"));
    else if (c.path == "/slow.m3u8")
      c.send(http_answer("HTTP/1.1 200 OK", "application/vnd.apple.mpegurl",
                         "#EXT-X-TARGETDURATION:1\nslow.ts\n"));
    else if (c.path == "/slow.ts")
      c.hold();
    else
      c.send(http_answer("HTTP/1.0 404 Not Found", "", ""));
  });
  auto s = open_station_stream(server.url("/m.m3u8"), {}, FAST);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "the station lists only other playlists");

  s = open_station_stream(server.url("/gone.m3u8"), {}, FAST);
  // Opening succeeds because the playlist itself is good; the missing segment shows up only on
  // reading.
  ASSERT_TRUE(s.ok()) << s.error();
  auto got = read_all(*s->reader);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the station answered 404 Not Found");

  StreamOptions short_wait = FAST;
  short_wait.hls_piece_wait = 300ms;
  s = open_station_stream(server.url("/slow.m3u8"), {}, short_wait);
  ASSERT_TRUE(s.ok()) << s.error();
  got = read_all(*s->reader);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "the station stopped sending");
}

}  // namespace
}  // namespace vd::durav::stream
