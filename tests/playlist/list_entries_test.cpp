// What a list file gives: entries within the length limits, and nested lists read as lists.

#include <gtest/gtest.h>

#include <map>

#include "playlist/entry_limits.h"
#include "playlist/playlist_file.h"
#include "support/temp_dir.h"

namespace vd::playlist {
namespace {

using test::TempDir;

struct Read {
  std::vector<std::string> locations;
  std::string log;  // what went to standard error
};

// Reads a list that is expected to succeed and keeps what was written to standard error meanwhile,
// so that skipped entries can be checked by their messages.
Read read_list(const std::filesystem::path& list) {
  testing::internal::CaptureStderr();
  auto r = read_playlist_file(list.string());
  Read out;
  out.log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok()) << r.error();
  if (r)
    for (const auto& t : *r) out.locations.push_back(t.location());
  return out;
}

// Builds the message expected for one skipped entry. Lines count from 1, and comment lines in the
// list count too.
std::string skipped(const std::filesystem::path& list, int line, const std::string& why) {
  return list.string() + " line " + std::to_string(line) + ": entry skipped: " + why + "\n";
}

TEST(ListEntries, EntriesBeyondTheLimitsAreSkipped) {
  TempDir dir;
  const std::string d = dir.path().string();
  // Exactly at the path limit of 4096 bytes, so it is accepted; one more slash in front makes 4097
  // and is skipped.
  const std::string path_4096 = "/" + std::string(4095, 'p');
  const std::string url_8192 = "http://h/" + std::string(8192 - 9, 'u');
  // Short as written, but over the limit once joined to the list's folder.
  const std::string relative = std::string(4096 - d.size(), 'r');
  struct Case {
    std::string name, text;
    std::vector<std::string> locations;
    std::string log;
  } cases[] = {
      {"list.m3u",
       "a.mp3\n" + path_4096 + "\n/" + path_4096 + "\n" + url_8192 + "\n" + url_8192 +
           "u\n#EXTINF:3,Long\r\n" + std::string(19'000'006, 'x') + ".mp3\r\nb.mp3\n",
       {d + "/a.mp3", path_4096, url_8192, d + "/b.mp3"},
       skipped(dir / "list.m3u", 3, PATH_TOO_LONG) +
           skipped(dir / "list.m3u", 5, ADDRESS_TOO_LONG) +
           skipped(dir / "list.m3u", 7, PATH_TOO_LONG)},
      {"files.m3u",
       "file://" + path_4096 + "\nfile://" + path_4096 + "q\nfile:///" + std::string(8192, 'f') +
           "\n" + relative + "\n",
       {path_4096},
       skipped(dir / "files.m3u", 2, PATH_TOO_LONG) +
           skipped(dir / "files.m3u", 3, ADDRESS_TOO_LONG) +
           skipped(dir / "files.m3u", 4, PATH_TOO_LONG)},
      {"list.pls",
       "[playlist]\r\nFile2=/" + path_4096 + "\r\nFile1=a.mp3\r\nFile3=" + url_8192 + "u\n",
       {d + "/a.mp3"},
       skipped(dir / "list.pls", 2, PATH_TOO_LONG) +
           skipped(dir / "list.pls", 4, ADDRESS_TOO_LONG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_list(dir.write(c.name, c.text));
    EXPECT_EQ(got.locations, c.locations);
    EXPECT_EQ(got.log, c.log);
  }
}

TEST(ListEntries, NestedListsGiveTheirSongs) {
  // A list is refused only while it is still being read further up the chain, so naming one list
  // twice in a row gives its songs twice. A link or a "./" in front does not hide that it is the
  // same list. Three lists may be nested; the fourth is skipped with a message at the line in
  // 3.m3u that names it. After any skip, the songs already found are kept.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> links;  // "name=target"
    std::string top;
    std::vector<std::string> songs;  // below the folder
    // The list and the line of each entry that must be skipped, in the order of the messages; why
    // holds the reason they share.
    std::vector<std::pair<std::string, int>> skipped_at;
    std::string why;
  } cases[] = {
      {"a list naming itself",
       {{"self.m3u", "a.mp3\nself.m3u\n"}},
       {},
       "self.m3u",
       {"a.mp3"},
       {{"self.m3u", 2}},
       LIST_ALREADY_READ},
      {"a chain back to its start",
       {{"a.m3u", "a.mp3\nb.m3u\n"}, {"b.m3u", "b.mp3\n./a.m3u\n"}},
       {},
       "a.m3u",
       {"a.mp3", "b.mp3"},
       {{"b.m3u", 2}},
       LIST_ALREADY_READ},
      {"the list again through a link",
       {{"top.m3u", "a.mp3\nlink.M3U\n"}},
       {"link.M3U=top.m3u"},
       "top.m3u",
       {"a.mp3"},
       {{"top.m3u", 2}},
       LIST_ALREADY_READ},
      {"four deep",
       {{"1.m3u", "a.mp3\n2.m3u\n"},
        {"2.m3u", "b.mp3\n3.m3u\n"},
        {"3.m3u", "c.mp3\n4.m3u\n"},
        {"4.m3u", "d.mp3\n"}},
       {},
       "1.m3u",
       {"a.mp3", "b.mp3", "c.mp3"},
       {{"3.m3u", 2}},
       LISTS_TOO_DEEP},
      {"other kinds, each resolved against its own folder",
       {{"top.m3u", "a.mp3\nsub/inner.pls\n"},
        {"sub/inner.pls", "[playlist]\nFile1=../b.mp3\nFile2=deeper.M3U8\n"},
        {"sub/deeper.M3U8", "c.mp3\n"}},
       {},
       "top.m3u",
       {"a.mp3", "b.mp3", "sub/c.mp3"},
       {},
       ""},
      {"one list twice is no loop",
       {{"top.m3u", "b.m3u\nb.m3u\n"}, {"b.m3u", "a.mp3\n"}},
       {},
       "top.m3u",
       {"a.mp3", "a.mp3"},
       {},
       ""},
      {"a list that cannot be read",
       {{"top.m3u", "gone.m3u\na.mp3\n"}},
       {},
       "top.m3u",
       {"a.mp3"},
       {{"top.m3u", 1}},
       "gone.m3u: No such file or directory"},
      {"a live stream list",
       {{"top.m3u", "a.mp3\nlive.m3u8\n"}, {"live.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n"}},
       {},
       "top.m3u",
       {"a.mp3"},
       {{"top.m3u", 2}},
       std::string("live.m3u8: ") + LIVE_STREAM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, because the cases use the same file names again.
    TempDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    for (const auto& link : c.links) {
      // Splits "link.M3U=top.m3u" into the link's name and its target. The target is relative, so
      // the system looks it up in the folder that holds the link.
      auto eq = link.find('=');
      std::filesystem::create_symlink(link.substr(eq + 1), dir / link.substr(0, eq));
    }
    std::vector<std::string> songs;
    // The expected paths hold no "..", so "../b.mp3" named in sub/inner.pls must come out as b.mp3
    // directly in the top folder.
    for (const auto& s : c.songs) songs.push_back((dir / s).string());
    std::string log;
    for (const auto& [list, line] : c.skipped_at) log += skipped(dir / list, line, c.why);
    auto got = read_list(dir / c.top);
    EXPECT_EQ(got.locations, songs);
    EXPECT_EQ(got.log, log);
  }
}

TEST(ListEntries, LimitsOfEntriesMadeElsewhere) {
  // Two of the four are over the limits: the second address has 9 + 8192 bytes and the first path
  // 1 + 4096. The last path has exactly 4096 bytes and stays.
  std::vector<Track> tracks = {
      track_from_url("A", "http://a/"), track_from_url("B", "http://b/" + std::string(8192, 'b')),
      track_from_path("/" + std::string(4096, 'p')), track_from_path("/" + std::string(4095, 'p'))};
  testing::internal::CaptureStderr();
  // Entries are numbered by their place in the list as given, so the path is reported as 3 even
  // though entry 2 is dropped as well.
  drop_too_long(tracks, "given station");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("given station 2: entry skipped: ") + ADDRESS_TOO_LONG +
                "\ngiven station 3: entry skipped: " + PATH_TOO_LONG + "\n");
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].title, "A");
  EXPECT_EQ(tracks[1].path()->size(), 4096u);
}

}  // namespace
}  // namespace vd::playlist
