// What a list file gives: entries within the length limits.

#include <gtest/gtest.h>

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

std::string skipped(const std::filesystem::path& list, int line, const std::string& why) {
  return list.string() + " line " + std::to_string(line) + ": entry skipped: " + why + "\n";
}

TEST(ListEntries, EntriesBeyondTheLimitsAreSkipped) {
  TempDir dir;
  const std::string d = dir.path().string();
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

TEST(ListEntries, LimitsOfEntriesMadeElsewhere) {
  std::vector<Track> tracks = {
      track_from_url("A", "http://a/"), track_from_url("B", "http://b/" + std::string(8192, 'b')),
      track_from_path("/" + std::string(4096, 'p')), track_from_path("/" + std::string(4095, 'p'))};
  testing::internal::CaptureStderr();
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
