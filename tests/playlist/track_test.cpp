/*
 * Checks how a track is built from a file path or a stream address, how it is written as a JSON
 * row, and how the repeat and sort choices are read from JSON. Display text is trimmed and
 * repaired to valid UTF-8, while the path stays as given. The choices are read by three routes,
 * the reader functions, the json library's get and the dispatcher's decode, which differ in how
 * they report a bad value.
 */
#include "playlist/track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vd::playlist {
namespace {

// The first " - " in the stem splits it, so "A - B - C" gives "A" and "B - C". If either side
// would be empty nothing is split: the stem "Artist - " becomes the title "Artist -" after
// trimming.
TEST(Track, FromPathSplitsTheStem) {
  struct Case {
    const char* path;
    const char* artist;
    const char* title;
  } cases[] = {
      {"/m/Artist - Title.mp3", "Artist", "Title"},
      {"/m/Song.flac", "", "Song"},
      {"/m/ - Title.mp3", "", "- Title"},
      {"/m/Artist - .mp3", "", "Artist -"},
      {"/m/A - B - C.ogg", "A", "B - C"},
      {"/m/A-B.mp3", "", "A-B"},
      {"/m/song.live.mp3", "", "song.live"},
      {"/m/.mp3", "", ".mp3"},
      {"/m/dir/", "", ""},
      {"/m/\xFF - x.mp3", "\xEF\xBF\xBD", "x"},
  };
  for (const auto& c : cases) {
    Track t = track_from_path(c.path);
    EXPECT_EQ(t.artist, c.artist) << c.path;
    EXPECT_EQ(t.title, c.title) << c.path;
    // Ends the test on null, since the next line dereferences the pointer. That line also shows
    // the path keeping its raw \xFF byte, which the artist text replaces.
    ASSERT_NE(t.path(), nullptr);
    EXPECT_EQ(*t.path(), c.path);
    EXPECT_FALSE(t.missing);
    EXPECT_FALSE(t.duration);
  }
}

TEST(Track, SplitReplacesPreviousTitleAndArtist) {
  Track t = track_from_path("/m/X - Y.mp3");
  split_artist_title(t, "  plain  ");
  EXPECT_EQ(t.title, "plain");
  EXPECT_EQ(t.artist, "");
}

TEST(Track, FromUrlTrimsOrFallsBackToAddress) {
  Track a = track_from_url("   ", "http://127.0.0.1/s");
  EXPECT_EQ(a.title, "http://127.0.0.1/s");
  Track b = track_from_url("  Jazz FM ", "http://127.0.0.1/j");
  EXPECT_EQ(b.title, "Jazz FM");
  const auto& s = std::get<TrackSource::Stream>(b.source);
  EXPECT_EQ(s.name, "Jazz FM");
  EXPECT_EQ(s.url, "http://127.0.0.1/j");
  EXPECT_TRUE(b.is_stream());
  EXPECT_EQ(b.path(), nullptr);
}

std::string row(std::uint64_t id, const Track& track) {
  std::string out;
  JsonText w(out);
  write_track_row(w, id, track);
  return out;
}

TEST(Track, JsonForm) {
  Track stream = track_from_url("Jazz", "http://127.0.0.1/j");
  EXPECT_EQ(row(7, stream),
            R"({"id":7,"title":"Jazz","artist":"","duration":null,"radio":true,"missing":false,)"
            R"("location":"http://127.0.0.1/j"})");
  Track file = track_from_path("/m/A - B\xFF.mp3");
  file.duration = 12.5;
  file.missing = true;
  EXPECT_EQ(
      row(1, file),
      "{\"id\":1,\"title\":\"B\xEF\xBF\xBD\",\"artist\":\"A\",\"duration\":12.5,\"radio\":false,"
      "\"missing\":true,\"location\":\"/m/A - B\xEF\xBF\xBD.mp3\"}");
  // JSON has no NaN, so the row must hold null to stay parseable.
  file.duration = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(parse_json(row(1, file))->at("duration").is_null());
  file.duration = 3.0;
  EXPECT_NE(row(1, file).find("\"duration\":3.0,"), std::string::npos);
}

TEST(Track, RepeatAndSortByReadStrictly) {
  EXPECT_EQ(*repeat_from_json("all"), Repeat::all);
  // A choice may also be an object with one key whose value is null; a non-null value or a second
  // key is refused below.
  EXPECT_EQ(*repeat_from_json(json{{"one", nullptr}}), Repeat::one);
  EXPECT_EQ(*sort_by_from_json("reverse"), SortBy::reverse);
  EXPECT_EQ(repeat_from_json("All").error(),
            "unknown variant `All`, expected one of `off`, `all`, `one`");
  EXPECT_EQ(sort_by_from_json("name").error(),
            "unknown variant `name`, expected one of `title`, `artist`, `path`, `reverse`");
  for (const json& bad : {json(1), json(true), json{{"all", 1}},
                          json{{"all", nullptr}, {"off", nullptr}}, json::array()})
    EXPECT_EQ(repeat_from_json(bad).error().rfind("invalid type: ", 0), 0u) << bad.dump();
  EXPECT_STREQ(repeat_text(Repeat::one), "one");
  EXPECT_STREQ(sort_by_text(SortBy::path), "path");
  // get returns a bare value with no room for an error text, so a bad name throws instead.
  EXPECT_EQ(json("off").get<Repeat>(), Repeat::off);
  EXPECT_THROW(json("ALL").get<Repeat>(), json::exception);
}

}  // namespace
}  // namespace vd::playlist

#include "commands/decode.h"

namespace vd::playlist {
namespace {

TEST(Track, DispatcherDecodeKeepsTheReadersText) {
  auto r = commands::decode<Repeat>(json("ALL"));
  ASSERT_FALSE(r.ok());
  // The whole message is compared, so a prefix or rewording added between reader and dispatcher
  // fails here.
  EXPECT_EQ(r.error(), "unknown variant `ALL`, expected one of `off`, `all`, `one`");
  EXPECT_EQ(*commands::decode<SortBy>(json{{"title", nullptr}}), SortBy::title);
}

}  // namespace
}  // namespace vd::playlist
