/*
 * Exercises the parsers behind station streams: playlist detection and lookup, HLS playlists and
 * variant choice, and getting audio out of segments. The tests pass text or bytes straight in and
 * compare the results, with no server or thread involved. Small builders such as id3, pattern and
 * cat assemble the segments, and some transport stream tests then damage chosen bytes. Their
 * offsets rest on the 188-byte packet and on how ts_pes lays out its headers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "durav/stream/hls.h"
#include "durav/stream/playlist.h"
#include "durav/stream/ts.h"
#include "stream/ts_writer.h"

namespace vd::durav::stream {
namespace {

using test::TsBytes;

TEST(Playlist, Sniffing) {
  struct Case {
    std::string type, address;
    bool playlist;
  };
  // A playlist type is enough by itself, and audio/mpeg rules out even a .m3u name. With
  // text/plain or no type the ending of the address path decides, ignoring case and the query.
  const std::vector<Case> cases = {
      {"audio/x-mpegurl", "http://h/a", true},
      {"application/vnd.apple.mpegurl", "http://h/a", true},
      {"AUDIO/X-SCPLS", "http://h/a", true},
      {"application/pls+xml", "http://h/a", true},
      {"audio/mpeg", "http://h/list.m3u", false},
      {"text/plain", "http://h/list.m3u", true},
      {"text/plain", "http://h/LIST.PLS?x=1", true},
      {"", "http://h/live.m3u8", true},
      {"text/plain", "http://h/list.txt", false},
      {"", "http://h/a.m3u/", false},
      {"", "not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sniff_playlist_type(c.type, c.address), c.playlist) << c.type << " " << c.address;
}

TEST(Playlist, FirstStream) {
  struct Case {
    std::string text, base, result;
  };
  // Entries with other schemes are passed over and relative ones resolve against the base: in the
  // second case File1 is rtsp, so File2=live is taken and lands in the base's /dir/. Keys match in
  // any case. A line that starts as an address stays one even with an equals sign in its query.
  const std::vector<Case> cases = {
      {"#EXTM3U\n#EXTINF:-1,Radio\nhttp://s.example/live\n", "http://h/x.m3u",
       "http://s.example/live"},
      {"[playlist]\nNumberOfEntries=2\nFile1=rtsp://h/a\nTitle1=x\nFile2=live\n",
       "http://h:8000/dir/list.pls", "http://h:8000/dir/live"},
      {"\r\n  https://s/a?b=c  \r\n", "http://h/x", "https://s/a?b=c"},
      {"Title1=x\nhttp://s/q?a=1\n", "http://h/x", "http://s/q?a=1"},
      {"ftp://s/a\nmms://s/b\n/abs\n", "http://h/dir/x.m3u", "http://h/abs"},
      {"FILE1 = HTTP://s/UP\n", "http://h/x", "http://s/UP"},
      {"\xEF\xBB\xBF#EXTM3U\r\nhttp://s.example/live.aac\r\n", "http://h/x.m3u",
       "http://s.example/live.aac"},
      {"\xEF\xBB\xBFhttp://s.example/first\r\n", "http://h/x.m3u", "http://s.example/first"},
  };
  for (const auto& c : cases) {
    auto r = playlist_first_stream(c.text, c.base);
    ASSERT_TRUE(r.ok()) << c.text << r.error();
    EXPECT_EQ(*r, c.result);
  }
  for (std::string empty : {"#EXTM3U\n# only comments\n", "File1=rtsp://a\nmms://b\n", ""}) {
    auto r = playlist_first_stream(empty, "http://h/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PLAYLIST_EMPTY);
  }
  EXPECT_FALSE(playlist_first_stream("live\n", "::not a url").ok());
}

TEST(Hls, Attributes) {
  const std::string list =
      R"(BANDWIDTH=128000,CODECS="mp4a.40.2,avc1",AVERAGE-BANDWIDTH=9,NAME="a=b")";
  EXPECT_EQ(hls_parse_attributes(list, "BANDWIDTH"), "128000");
  EXPECT_EQ(hls_parse_attributes(list, "CODECS"), "mp4a.40.2,avc1");
  EXPECT_EQ(hls_parse_attributes(list, "AVERAGE-BANDWIDTH"), "9");
  EXPECT_EQ(hls_parse_attributes(list, "NAME"), "a=b");
  EXPECT_EQ(hls_parse_attributes(list, "RESOLUTION"), std::nullopt);
  EXPECT_EQ(hls_parse_attributes(R"(CODECS="mp4a)", "CODECS"), std::nullopt);
  // The name has to match whole, or the tail of AVERAGE-BANDWIDTH would answer with 1.
  EXPECT_EQ(hls_parse_attributes("AVERAGE-BANDWIDTH=1,BANDWIDTH=2", "BANDWIDTH"), "2");
}

TEST(Hls, ParsesMasterAndMedia) {
  auto master = hls_parse_playlist(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\nlow.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=+128000,CODECS=\"mp4a.40.2, mp3\"\r\nmid.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=x,CODECS=\"avc1,mp4a.40.2\"\nvid.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nlast.m3u8\nseg.ts\n");
  ASSERT_TRUE(master.is_master());
  ASSERT_EQ(master.variants.size(), 4u);
  EXPECT_EQ(master.variants[0].address, "low.m3u8");
  EXPECT_TRUE(master.variants[0].playable);
  EXPECT_EQ(master.variants[1].bandwidth, 128000u);
  EXPECT_TRUE(master.variants[1].playable);
  EXPECT_EQ(master.variants[2].bandwidth, 0u);
  EXPECT_FALSE(master.variants[2].playable);
  // Two stream lines in a row leave only the second in force, so last.m3u8 gets bandwidth 2. With
  // no CODECS it is not marked playable.
  EXPECT_EQ(master.variants[3].bandwidth, 2u);
  EXPECT_FALSE(master.variants[3].playable);
  EXPECT_TRUE(master.media.segments.empty());

  auto media = hls_parse_playlist(
      "#EXT-X-TARGETDURATION:4.5\n#EXT-X-MEDIA-SEQUENCE:100\n#EXTINF:4,\na.aac\nb.aac\n"
      "#EXT-X-ENDLIST\n");
  ASSERT_FALSE(media.is_master());
  EXPECT_EQ(media.media.segments, (std::vector<std::string>{"a.aac", "b.aac"}));
  EXPECT_EQ(media.media.media_sequence, 100u);
  EXPECT_DOUBLE_EQ(media.media.target_duration, 4.5);
  EXPECT_TRUE(media.media.ended);

  // A byte-order mark before #EXTM3U is not a segment.
  auto marked =
      hls_parse_playlist("\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:4,\r\na.aac\r\n#EXT-X-ENDLIST\r\n");
  EXPECT_EQ(marked.media.segments, (std::vector<std::string>{"a.aac"}));
  EXPECT_TRUE(marked.media.ended);

  // A blank after the colon makes the number unreadable, so the sequence falls back to 0 and the
  // duration to 6 seconds.
  auto blank = hls_parse_playlist("#EXT-X-TARGETDURATION: 4\n#EXT-X-MEDIA-SEQUENCE: 7\nx\n");
  EXPECT_EQ(blank.media.media_sequence, 0u);
  EXPECT_DOUBLE_EQ(blank.media.target_duration, 6.0);
  EXPECT_FALSE(blank.media.ended);
}

TEST(Hls, VariantChoice) {
  auto make = [](std::vector<std::uint64_t> bws) {
    std::vector<HlsVariant> v;
    for (auto b : bws) v.push_back({"v" + std::to_string(v.size()), b, true});
    return v;
  };
  struct Case {
    std::vector<std::uint64_t> bandwidths;
    std::size_t chosen;
  };
  // The highest bandwidth within a limit wins, here 256000 over 512000; when none fits, the lowest
  // does. On equal values the last one wins within the limit and the first one above it.
  const std::vector<Case> cases = {
      {{64000, 128000, 256000, 512000}, 2},
      {{512000, 1000000}, 0},
      {{1000000, 512000}, 1},
      {{128000, 128000}, 1},
      {{400000, 400000, 900000}, 0},
      {{320000, 320001}, 0},
      {{0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hls_choose_variant(make(c.bandwidths)), c.chosen);

  std::vector<HlsVariant> mixed = {{"a", 64000, false}, {"b", 32000, true}};
  EXPECT_EQ(hls_playable_variants(mixed).size(), 1u);
  EXPECT_EQ(hls_playable_variants(mixed)[0].address, "b");
}

TEST(Hls, ReloadWait) {
  using std::chrono::milliseconds;
  // The wait is half the target duration, held between 500 ms and 10 s: 6 s gives 3 s, while 30 s
  // would give 15 s and is capped. NaN and infinity have to be settled before a cast to an
  // integer, which is undefined for them.
  EXPECT_EQ(hls_reload_wait(6.0), milliseconds(3000));
  EXPECT_EQ(hls_reload_wait(30.0), milliseconds(10000));
  EXPECT_EQ(hls_reload_wait(0.4), milliseconds(500));
  EXPECT_EQ(hls_reload_wait(-3), milliseconds(500));
  EXPECT_EQ(hls_reload_wait(std::numeric_limits<double>::quiet_NaN()), milliseconds(500));
  EXPECT_EQ(hls_reload_wait(std::numeric_limits<double>::infinity()), milliseconds(10000));
}

// The size is stored as four groups of seven bits and leaves out the 10-byte header. 300 becomes
// 0, 0, 2, 44, since 2 * 128 + 44 = 300.
TsBytes id3(std::size_t size) {
  TsBytes t = {'I', 'D', '3', 4, 0, 0};
  t.push_back(static_cast<std::uint8_t>((size >> 21) & 0x7F));
  t.push_back(static_cast<std::uint8_t>((size >> 14) & 0x7F));
  t.push_back(static_cast<std::uint8_t>((size >> 7) & 0x7F));
  t.push_back(static_cast<std::uint8_t>(size & 0x7F));
  t.resize(10 + size, 0);
  return t;
}

TEST(Hls, SegmentAudioStripsId3) {
  TsBytes aac = {0xFF, 0xF1, 0x50, 0x80};
  // 300 needs two of the size bytes, so reading them as plain 8-bit bytes would give 556 and strip
  // too much.
  TsBytes body = id3(300);
  auto second = id3(5);
  body.insert(body.end(), second.begin(), second.end());
  body.insert(body.end(), aac.begin(), aac.end());
  EXPECT_EQ(hls_segment_audio(body), aac);
  EXPECT_TRUE(hls_segment_audio(id3(20)).empty());
  auto cut = id3(20);
  // The header promises 30 bytes in total and only 15 are left; the cut tag yields no audio.
  cut.resize(15);
  EXPECT_TRUE(hls_segment_audio(cut).empty());
  EXPECT_EQ(hls_segment_audio(TsBytes{'I', 'D', '3'}), (TsBytes{'I', 'D', '3'}));
  EXPECT_TRUE(hls_segment_audio({}).empty());
  auto ts = test::ts_pes(0x101, 0xC0, aac);
  EXPECT_EQ(hls_segment_audio(ts), aac);
}

TsBytes pattern(std::size_t n, std::uint8_t seed) {
  TsBytes b(n);
  // Steps of 7 repeat only after 256 bytes, so a lost or misplaced packet shows up in the
  // comparison.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TsBytes cat(std::initializer_list<TsBytes> parts) {
  TsBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Ts, ExtractsFirstAudioStream) {
  auto audio = pattern(1000, 1);
  auto other = pattern(500, 99);
  auto video = pattern(700, 50);
  struct Case {
    const char* name;
    TsBytes segment;
    TsBytes expected;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", test::ts_pes(0x100, 0xC0, audio), audio});
  cases.push_back(
      {"garbage before", cat({TsBytes{1, 2, 3}, test::ts_pes(0x100, 0xC0, audio)}), audio});
  cases.push_back({"video first",
                   cat({test::ts_pes(0x1E0, 0xE0, video), test::ts_pes(0x100, 0xC0, audio)}),
                   audio});
  // The first audio packet id seen is kept: 0x101 is ignored and later packets of 0x100 still
  // join.
  cases.push_back({"two audio",
                   cat({test::ts_pes(0x100, 0xC0, audio), test::ts_pes(0x101, 0xC1, other),
                        test::ts_pes(0x100, 0xC0, audio)}),
                   cat({audio, audio})});
  auto trailing = test::ts_pes(0x100, 0xC0, audio);
  trailing.insert(trailing.end(), 100, 0x47);
  cases.push_back({"trailing partial", trailing, audio});
  cases.push_back({"no sync", TsBytes(400, 0x11), {}});
  TsBytes lone(188 * 2, 0);
  // The byte at 5 + 188 = 193 is zero, so the sync at 5 is not confirmed.
  lone[5] = 0x47;
  cases.push_back({"sync without a second sync", lone, {}});
  cases.push_back({"short", TsBytes{0x47, 1}, {}});
  for (const auto& c : cases) EXPECT_EQ(ts_extract_audio(c.segment), c.expected) << c.name;
}

TEST(Ts, AdaptationAndHeaderEdges) {
  // Continuation packet with adaptation length 183 carries nothing.
  auto start = test::ts_pes(0x100, 0xC0, pattern(10, 1));
  // 4 header bytes, 1 length byte and 183 of adaptation make 188, so no payload is left.
  TsBytes empty(188, 0xFF);
  empty[0] = 0x47, empty[1] = 0x01, empty[2] = 0x00, empty[3] = 0x30, empty[4] = 183;
  EXPECT_EQ(ts_extract_audio(cat({start, empty})), pattern(10, 1));

  // A unit start with adaptation length 175 is skipped, so nothing is chosen.
  TsBytes skipped(188, 0xFF);
  skipped[0] = 0x47, skipped[1] = 0x41, skipped[2] = 0x00, skipped[3] = 0x30, skipped[4] = 175;
  EXPECT_TRUE(ts_extract_audio(skipped).empty());

  // PES header data length past the packet end: nothing from it, continuations still count.
  auto big = test::ts_pes(0x100, 0xC0, pattern(400, 3));
  // Offset 8 in the PES header, behind the 4-byte packet header, is its data length. The 184 - 14
  // = 170 audio bytes of the first packet are dropped, yet the stream is still chosen.
  big[4 + 8] = 200;
  auto got = ts_extract_audio(big);
  auto all = pattern(400, 3);
  EXPECT_EQ(got, TsBytes(all.begin() + (184 - 14), all.end()));

  // A packet without payload bit is skipped; a non-sync packet in the middle is skipped.
  auto p = pattern(600, 5);
  auto broken = test::ts_pes(0x100, 0xC0, p);
  ASSERT_EQ(broken.size(), 4 * 188u);
  // The packets carry 170, 184, 184 and 62 of the 600 bytes. Without its sync byte the third is
  // lost, and with it bytes 354 to 537.
  broken[2 * 188] = 0x00;
  EXPECT_EQ(ts_extract_audio(broken),
            cat({TsBytes(p.begin(), p.begin() + 354), TsBytes(p.begin() + 538, p.end())}));
}

}  // namespace
}  // namespace vd::durav::stream
