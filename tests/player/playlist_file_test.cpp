/*
 * Feeds playlist text, in memory or as files in a temporary folder, through the decoder, the M3U
 * and PLS importers and the M3U8 writer, and compares the resulting tracks or text. Bytes are
 * decoded to UTF-8 first, then split into entries, and each entry is resolved against the
 * playlist's folder into a track that also records whether its file is missing. The last tests go
 * the other way and check that written text imports to the same paths.
 */
#include "playlist/playlist_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::playlist {
namespace {

using test::TempDir;

// A track without a path is compared by its location, so streams and files can go through the same
// checks.
std::string path_of(const Track& t) { return t.path() ? *t.path() : t.location(); }

// E9 alone is not valid UTF-8, so the text is taken as single-byte characters and é becomes C3 A9.
// Text that is already UTF-8 only loses its mark.
TEST(PlaylistFile, TextDecoding) {
  EXPECT_EQ(decode_playlist_text("\xEF\xBB\xBF#EXTINF:1,caf\xC3\xA9"), "#EXTINF:1,caf\xC3\xA9");
  EXPECT_EQ(decode_playlist_text("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(decode_playlist_text(""), "");
}

// "#EXTINF:1,café 𝄞" CR LF "a.mp3" in UTF-16 with its byte-order mark.
std::string utf16(bool big) {
  // The clef lies above U+FFFF and takes two units, D834 and DD1E. The decoder has to join them
  // into the one sequence F0 9D 84 9E.
  const std::u16string text = u"#EXTINF:1,caf\u00e9 \U0001D11E\r\na.mp3\r\n";
  std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    // Shifting fixes the byte order whatever the host uses: é (00E9) is written E9 00 in little
    // endian and 00 E9 in big endian.
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += big ? hi : lo;
    out += big ? lo : hi;
  }
  return out;
}

// The malformed case is nine bytes: the mark, a, the lone unit D800, b, and a single byte c. Its
// length is passed because construction from a bare literal would stop at the first zero byte. The
// literals are split before b because b is a hex digit and would join the escape in front of it.
TEST(PlaylistFile, Utf16Text) {
  const std::string expected = "#EXTINF:1,caf\xC3\xA9 \xF0\x9D\x84\x9E\r\na.mp3\r\n";
  EXPECT_EQ(decode_playlist_text(utf16(false)), expected);
  EXPECT_EQ(decode_playlist_text(utf16(true)), expected);
  // A lone surrogate and an odd last byte are replaced, not passed on.
  EXPECT_EQ(decode_playlist_text(std::string("\xFF\xFE"
                                             "a\0\x00\xD8"
                                             "b\0c",
                                             9)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(decode_playlist_text(std::string("\xFE\xFF", 2)), "");

  TempDir dir;
  dir.write("a.mp3", "x");
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big endian" : "little endian");
    dir.write("list.m3u", utf16(big));
    auto r = read_playlist_file((dir / "list.m3u").string());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].title, "caf\xC3\xA9 \xF0\x9D\x84\x9E");
    EXPECT_EQ(path_of((*r)[0]), (dir / "a.mp3").string());
    EXPECT_FALSE((*r)[0].missing);
  }
}

// The title starts after the first comma outside double quotes, so the comma in "A,B" does not cut
// the attribute in two. Later commas and quotes belong to the title, as in "Two, Quoted".
TEST(PlaylistFile, ExtinfQuotedAttributes) {
  struct Case {
    const char* line;
    const char* title;
  };
  const Case cases[] = {
      {"#EXTINF:-1 group-title=\"A,B\",Comma Group", "Comma Group"},
      {"#EXTINF:30 tvg-name=\"x, y\" group-title=\"A,B\",Two, Quoted", "Two, Quoted"},
      {"#EXTINF:5,Say \"a,b\"", "Say \"a,b\""},
      // Unbalanced quotes: the first comma, as for any other line.
      {"#EXTINF:7 group-title=\"A,B", "B"},
      // Balanced quotes and no comma outside them: no title.
      {"#EXTINF:8 group-title=\"A,B\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // An #EXTINF line makes no track by itself, so an address follows it to carry the title.
    auto r = import_m3u(std::string(c.line) + "\nhttp://radio.example/live\n", "/m");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    const Track& t = (*r)[0];
    // Streams show the address when the title is empty.
    EXPECT_EQ(t.title, *c.title ? std::string(c.title) : "http://radio.example/live");
  }
  // The duration comes from the part before the attributes' end.
  auto r = import_m3u("#EXTINF:42 group-title=\"A,B\",Song\nsong.mp3\n", "/m");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].title, "Song");
  EXPECT_EQ((*r)[0].duration, 42.0);
}

TEST(PlaylistFile, M3uEntries) {
  TempDir dir;
  std::string folder = dir.path().string();
  dir.write("a.mp3", "x");
  // One text mixes CR LF, lone CR and LF line ends. The comment and the blank line do not discard
  // the pending #EXTINF data, and spaces around an entry are trimmed.
  auto r = import_m3u(
      "#EXTM3U\r\n"
      "#EXTINF:215 tvg-id=\"x\",Artist - Song\r\n"
      "a.mp3\r"
      "#EXTINF:abc,No Duration\n"
      "# a comment between\n"
      "\n"
      "  sub/../b.mp3  \n"
      "#EXTINF:10,First\n"
      "#EXTINF:20,Second\n"
      "HTTPS://radio.example/stream\n"
      "c.mp3\n",
      folder);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& t = *r;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].artist, "Artist");
  EXPECT_EQ(t[0].title, "Song");
  EXPECT_EQ(t[0].duration, 215.0);
  EXPECT_FALSE(t[0].missing);
  EXPECT_EQ(path_of(t[0]), folder + "/a.mp3");

  EXPECT_EQ(t[1].title, "No Duration");
  // "abc" is not a number, so the duration stays unset while the title after the comma is still
  // used.
  EXPECT_FALSE(t[1].duration);
  EXPECT_TRUE(t[1].missing);
  EXPECT_EQ(path_of(t[1]), folder + "/b.mp3");

  // The scheme is recognised in capitals too, and the address is kept as written. Of two #EXTINF
  // lines in a row, the later one wins.
  ASSERT_TRUE(t[2].is_stream());
  EXPECT_EQ(t[2].title, "Second");
  EXPECT_EQ(t[2].location(), "HTTPS://radio.example/stream");

  EXPECT_EQ(t[3].title, "c");  // from the file name: the pending pair was used up
  EXPECT_FALSE(t[3].duration);
}

// The tag refuses the whole text, even though it is indented and comes after a usable entry.
TEST(PlaylistFile, LiveStreamTextFails) {
  auto r = import_m3u("#EXTM3U\nsong.mp3\n   #EXT-X-TARGETDURATION:10\n", "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "that is a live stream, not a playlist");
}

TEST(PlaylistFile, PlsEntries) {
  // Keys match in either case and with spaces around the equals sign. Tracks are ordered by their
  // number and not by line, so File2 comes second although it is listed first.
  auto t = import_pls(
      "[playlist]\n"
      "File2=/m/two.mp3\n"
      "file1 = /m/one.mp3\n"
      "Title1=Band - One\n"
      "Length1=61.5\n"
      "length2=nope\n"
      "file3=\n"
      "File01=/m/one-again.mp3\n"
      "file+4=http://s.example/live\n"
      "NumberOfEntries=3\nVersion=2\nno equals here\n",
      "/m");
  // file3 has an empty value and gives no track. file01 counts as number 1, so it takes over the
  // path but keeps Title1 and Length1.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(path_of(t[0]), "/m/one-again.mp3");  // file01 replaced file1
  EXPECT_EQ(t[0].artist, "Band");
  EXPECT_EQ(t[0].title, "One");
  EXPECT_EQ(t[0].duration, 61.5);
  EXPECT_EQ(path_of(t[1]), "/m/two.mp3");
  EXPECT_FALSE(t[1].duration);
  ASSERT_TRUE(t[2].is_stream());
  EXPECT_EQ(t[2].title, "http://s.example/live");
}

// Backslashes count as separators, and file addresses are percent-decoded, with or without
// localhost. In "/a/./b/../../../c.mp3" two steps up reach the root and the third stays there,
// giving "/c.mp3".
TEST(PlaylistFile, EntryPaths) {
  TempDir dir;
  std::string folder = (dir / "lists").string();
  dir.write("music/x y.mp3", "x");
  dir.write("lists/placeholder", "");
  struct Case {
    std::string entry, path;
    bool missing;
  } cases[] = {
      {"..\\music\\x y.mp3", (dir / "music/x y.mp3").string(), false},
      {"../music/x y.mp3", (dir / "music/x y.mp3").string(), false},
      {"file://" + (dir / "music/x%20y.mp3").string(), (dir / "music/x y.mp3").string(), false},
      {"file://localhost" + (dir / "music/x%20y.mp3").string(), (dir / "music/x y.mp3").string(),
       false},
      {"/a/./b/../../../c.mp3", "/c.mp3", true},
      {"file:///tmp/nul%00here.mp3", "/tmp/nul", true},
      {"nowhere.mp3", folder + "/nowhere.mp3", true},
  };
  for (const auto& c : cases) {
    Track t = playlist_entry_to_track(c.entry, "", -1, folder);
    // The path column is not compared for this row. System calls end a path at a zero byte and
    // would look up "/tmp/nul", so the track has to keep the byte and count as missing.
    if (c.entry.find("%00") != std::string::npos) {
      EXPECT_TRUE(t.missing);
      EXPECT_NE(path_of(t).find('\0'), std::string::npos);
      continue;
    }
    EXPECT_EQ(path_of(t), c.path) << c.entry;
    EXPECT_EQ(t.missing, c.missing) << c.entry;
  }
  EXPECT_EQ(resolve_entry_path("/a/b", "../../../x"), "/x");
  // An absolute entry ignores the folder, and the doubled slash and the dot are dropped.
  EXPECT_EQ(resolve_entry_path("/a", "/abs//p/./q"), "/abs/p/q");
}

TEST(PlaylistFile, ReadingFiles) {
  TempDir dir;
  dir.write("song.mp3", "x");
  dir.write("list.m3u", "#EXTINF:3,T\nsong.mp3\n");
  dir.write("list.PLS", "[playlist]\nFile1=song.mp3\n");
  dir.write("live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n");
  auto m3u = read_playlist_file((dir / "list.m3u").string());
  ASSERT_TRUE(m3u.ok());
  ASSERT_EQ(m3u->size(), 1u);
  EXPECT_FALSE((*m3u)[0].missing);
  auto pls = read_playlist_file((dir / "list.PLS").string());
  ASSERT_TRUE(pls.ok());
  ASSERT_EQ(pls->size(), 1u);
  EXPECT_EQ(path_of((*pls)[0]), (dir / "song.mp3").string());

  // Errors begin with the file's own name, without its folder.
  EXPECT_EQ(read_playlist_file((dir / "live.m3u8").string()).error(),
            "live.m3u8: that is a live stream, not a playlist");
  EXPECT_EQ(read_playlist_file((dir / "gone.m3u").string()).error(),
            "gone.m3u: No such file or directory");
  // song.mp3 is a regular file, so using it as a folder makes the system report this error.
  EXPECT_EQ(read_playlist_file((dir / "song.mp3" / "x.m3u").string()).error(),
            "x.m3u: Not a directory");
  EXPECT_EQ(read_playlist_file("/dev/null").error(), "null: not a regular file");
  std::filesystem::create_directory(dir / "folder.m3u");
  EXPECT_EQ(read_playlist_file((dir / "folder.m3u").string()).error(),
            "folder.m3u: not a regular file");
  // A sparse file over the limit is refused before it is read.
  {
    // Writing one byte at offset 20,000,001 gives a length of 20,000,002 without filling the gap.
    // The block closes the stream, so the byte is on disk before the file is read.
    std::ofstream big(dir / "big.m3u", std::ios::binary);
    big.seekp(20'000'001);
    big.put('x');
  }
  EXPECT_EQ(read_playlist_file((dir / "big.m3u").string()).error(),
            "big.m3u: too big to be a playlist");
  // A playlist listing only itself gives nothing to play, and is read once.
  dir.write("self.m3u", "self.m3u\n");
  // Keeps stderr output out of the test log. The capture has to be ended before another one can
  // start.
  testing::internal::CaptureStderr();
  auto self = read_playlist_file((dir / "self.m3u").string());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(self.ok());
  EXPECT_TRUE(self->empty());
}

TEST(PlaylistFile, WriteM3u8) {
  std::vector<Track> tracks;
  Track a = track_from_path("/music/Music/x.mp3");
  a.artist = "Art";
  a.title = "Two\nLines";
  a.duration = 2.5;
  tracks.push_back(a);
  // At the start of a line this name would read as a comment. Relative to its own folder it is
  // therefore written as "./#hash.mp3".
  Track b = track_from_path("/lists/#hash.mp3");
  b.title = "hash";
  tracks.push_back(b);
  Track c = track_from_url("Radio", "http://r.example/s");
  tracks.push_back(c);
  // A raw line break would split the entry in two, so this path is written as a file address with
  // %0A.
  Track d = track_from_path("/lists/bad\nname.mp3");
  d.title = "bad";
  d.duration = 1.49;
  tracks.push_back(d);

  // Durations are rounded, 2.5 to 3 and 1.49 to 1, and an unset one is written as -1. The line
  // break in a title becomes a space.
  EXPECT_EQ(write_m3u8(tracks, std::string("/music/Lists")),
            "#EXTM3U\n"
            "#EXTINF:3,Art - Two Lines\n../Music/x.mp3\n"
            "#EXTINF:-1,hash\n../../lists/#hash.mp3\n"
            "#EXTINF:-1,Radio\nhttp://r.example/s\n"
            "#EXTINF:1,bad\nfile:///lists/bad%0Aname.mp3\n");
  EXPECT_EQ(write_m3u8({b}, std::string("/lists")), "#EXTM3U\n#EXTINF:-1,hash\n./#hash.mp3\n");
  EXPECT_EQ(write_m3u8({a}, std::nullopt),
            "#EXTM3U\n#EXTINF:3,Art - Two Lines\n/music/Music/x.mp3\n");
  EXPECT_EQ(relative_path("/a/b", "/c/d.mp3"), "../../c/d.mp3");
}

TEST(PlaylistFile, WrittenTextReadsBack) {
  TempDir dir;
  dir.write("m/one.mp3", "x");
  dir.write("m/new\nline.mp3", "x");
  Track one = track_from_path((dir / "m/one.mp3").string());
  one.duration = 12;
  Track odd = track_from_path((dir / "m/new\nline.mp3").string());
  // Import trims the spaces around an entry, so the writer has to put this name in a form that
  // keeps them.
  dir.write("m/ spaced ", "x");
  Track spaced = track_from_path((dir / "m/ spaced ").string());
  // The lists folder does not have to exist for relative paths to be worked out from it.
  std::string text = write_m3u8({one, odd, spaced}, (dir / "lists").string());
  auto back = import_m3u(text, (dir / "lists").string());
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ(path_of((*back)[2]), (dir / "m/ spaced ").string());
  EXPECT_EQ(path_of((*back)[0]), (dir / "m/one.mp3").string());
  EXPECT_EQ((*back)[0].duration, 12.0);
  EXPECT_EQ(path_of((*back)[1]), (dir / "m/new\nline.mp3").string());
  EXPECT_FALSE((*back)[1].missing);
}

}  // namespace
}  // namespace vd::playlist
