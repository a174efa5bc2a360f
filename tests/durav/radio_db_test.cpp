#include "durav/radio_db.h"

#include <gtest/gtest.h>

#include "durav/texts.h"
#include "library/status.h"
#include "support/temp_dir.h"

namespace vd::durav {
namespace {

class RadioDbTest : public testing::Test {
protected:
  void SetUp() override {
    auto opened = library::open_library_db(library::library_db_path(dir_.path()));
    ASSERT_TRUE(opened.ok()) << opened.error();
    db_ = std::move(*opened);
  }
  std::int64_t count(const char* sql) { return *db_.query_int64(sql); }

  test::TempDir dir_;
  library::Db db_;
};

template <class Row, class Write>
std::string row_text(const Row& row, Write write) {
  std::string out;
  JsonText w(out);
  write(w, row);
  return out;
}

// A heard row as a tree, the form its text must match byte for byte.
ojson heard_tree(const HeardEntry& e) {
  ojson o = ojson::object();
  o["id"] = e.id;
  o["at"] = e.at;
  o["song"] = e.song;
  o["station"] = e.station;
  o["url"] = e.url;
  o["saved"] = e.saved;
  return o;
}

Station station(const std::string& id, const std::string& name, const std::string& url,
                const std::string& resolved = "") {
  Station s;
  s.stationuuid = id;
  s.name = name;
  s.url = url;
  s.url_resolved = resolved;
  return s;
}

TEST_F(RadioDbTest, HeardSongsSkipARepeatOfTheNewestRow) {
  auto a = add_heard_song(db_, "A", "S", "http://x", 10);
  auto again = add_heard_song(db_, "A", "other station", "http://x", 11);
  ASSERT_TRUE(a.ok() && again.ok());
  EXPECT_EQ(*a, *again);
  ASSERT_TRUE(add_heard_song(db_, "B", "S", "http://x", 12).ok());
  ASSERT_TRUE(add_heard_song(db_, "A", "S", "http://x", 13).ok());
  ASSERT_TRUE(add_heard_song(db_, "A", "S", "http://y", 14).ok());
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard"), 4);
}

TEST_F(RadioDbTest, TrimKeepsFiveThousandUnsavedAndEverySavedRow) {
  ASSERT_TRUE(add_heard_song(db_, "saved", "S", "u", 1).ok());
  ASSERT_TRUE(db::set_heard_saved(db_, 1, true).ok());
  ASSERT_TRUE(
      db_.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
               "4999) INSERT INTO durav_heard (at, song, station, url) SELECT 2 + i, 's' || "
               "i, 'S', 'u' FROM n")
          .ok());
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard WHERE saved = 0"), 5000);
  ASSERT_TRUE(add_heard_song(db_, "one more", "S", "u", 9000).ok());
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard WHERE saved = 0"), 5000);
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard WHERE song = 's0'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard WHERE saved = 1"), 1);

  auto all = db::heard_songs(db_, false, HEARD_LIST_LIMIT);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2000u);
  EXPECT_EQ(all->front().song, "one more");
  auto saved = db::heard_songs(db_, true, HEARD_LIST_LIMIT);
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(row_text(saved->front(), write_heard),
            R"({"id":1,"at":1,"song":"saved","station":"S","url":"u","saved":true})");
}

TEST_F(RadioDbTest, HeardRowsWriteTheTextOfTheirTree) {
  const char* texts[] = {"", "say \"hi\" \\ /", "a\tb\nc\x01\x1f\x7f", "Sigur Rós — 日本 🎵",
                         "bad \xc3 byte"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    ASSERT_TRUE(add_heard_song(db_, texts[i], texts[(i + 1) % std::size(texts)],
                               texts[(i + 2) % std::size(texts)], 1'700'000'000 + i)
                    .ok());
  }
  ASSERT_TRUE(db_.exec("UPDATE durav_heard SET id = id + 9007199254740000").ok());
  ASSERT_TRUE(db::set_heard_saved(db_, 9007199254740002, true).ok());
  auto list = db::heard_songs(db_, false, HEARD_LIST_LIMIT);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), std::size(texts));
  ojson tree = ojson::array();
  for (const auto& e : *list) tree.push_back(heard_tree(e));
  EXPECT_EQ(json_array_text(*list, write_heard), dump(tree));
  EXPECT_EQ(json_array_text(std::vector<HeardEntry>{}, write_heard), "[]");
}

TEST_F(RadioDbTest, SameSecondRowsComeNewestIdFirst) {
  ASSERT_TRUE(add_heard_song(db_, "a", "S", "u", 5).ok());
  ASSERT_TRUE(add_heard_song(db_, "b", "S", "u", 5).ok());
  ASSERT_TRUE(add_heard_song(db_, "c", "S", "u", 4).ok());
  auto list = db::heard_songs(db_, false, 10);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].song, "b");
  EXPECT_EQ((*list)[1].song, "a");
  EXPECT_EQ((*list)[2].song, "c");
}

TEST_F(RadioDbTest, FavoritesKeepTheirFirstTimeAndSortByName) {
  ASSERT_TRUE(db::set_favorite(db_, station("1", "beta", "http://b"), true).ok());
  ASSERT_TRUE(db_.exec("UPDATE favorites SET added_at = 7").ok());
  ASSERT_TRUE(db::set_favorite(db_, station("1", "beta2", "http://b", "http://b2"), true).ok());
  EXPECT_EQ(count("SELECT added_at FROM favorites"), 7);
  ASSERT_TRUE(db::set_favorite(db_, station("2", "Alpha", "http://a"), true).ok());
  ASSERT_TRUE(db::set_favorite(db_, station("3", "gamma", "http://g"), true).ok());
  auto list = db::favorite_stations(db_);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "Alpha");
  EXPECT_EQ((*list)[1].name, "beta2");
  EXPECT_EQ((*list)[2].name, "gamma");
  auto url = db_.prepare("SELECT url FROM stations WHERE uuid = '1'");
  ASSERT_TRUE(url->step().value());
  EXPECT_EQ(url->text(0), "http://b2");

  ASSERT_TRUE(db::set_favorite(db_, station("2", "Alpha", "http://a"), false).ok());
  ASSERT_TRUE(db::set_favorite(db_, station("9", "never", "x"), false).ok());
  EXPECT_EQ(count("SELECT count(*) FROM stations"), 3);
  EXPECT_EQ(db::favorite_stations(db_)->size(), 2u);

  ASSERT_TRUE(db_.exec("UPDATE stations SET json = '{\"name\":1}' WHERE uuid = '3'").ok());
  auto left = db::favorite_stations(db_);
  ASSERT_TRUE(left.ok());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "beta2");
}

TEST_F(RadioDbTest, AddressMoveRewritesUrlResolvedOnly) {
  ASSERT_TRUE(db::set_favorite(db_, station("1", "One", "http://dir", "http://old"), true).ok());
  ASSERT_TRUE(db::update_station_address(db_, "http://nowhere", "http://new").ok());
  ASSERT_TRUE(db::update_station_address(db_, "http://old", "http://new").ok());
  auto list = db::favorite_stations(db_);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].url, "http://dir");
  EXPECT_EQ((*list)[0].url_resolved, "http://new");
  auto url = db_.prepare("SELECT url FROM stations");
  ASSERT_TRUE(url->step().value());
  EXPECT_EQ(url->text(0), "http://new");

  ASSERT_TRUE(db_.exec("UPDATE stations SET json = 'broken'").ok());
  auto bad = db::update_station_address(db_, "http://new", "http://newer");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().starts_with("library database: "));
}

TEST_F(RadioDbTest, DeadStationsHoldOneRowPerAddress) {
  EXPECT_TRUE(db::dead_stations(db_)->empty());
  ASSERT_TRUE(db::mark_station_dead(db_, "http://a", "first", 1).ok());
  ASSERT_TRUE(db::mark_station_dead(db_, "http://a", "second", 2).ok());
  auto list = db::dead_stations(db_);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(row_text((*list)[0], write_dead),
            R"({"url":"http://a","failed_at":2,"reason":"second"})");
  ASSERT_TRUE(db::clear_station_dead(db_, "http://a").ok());
  ASSERT_TRUE(db::clear_station_dead(db_, "http://a").ok());
  EXPECT_TRUE(db::dead_stations(db_)->empty());
}

TEST_F(RadioDbTest, MissingIdsAreSuccesses) {
  EXPECT_TRUE(db::set_heard_saved(db_, 42, true).ok());
  EXPECT_TRUE(db::forget_heard(db_, 42).ok());
  EXPECT_EQ(count("SELECT count(*) FROM durav_heard"), 0);
}

TEST_F(RadioDbTest, LibraryMethodsOpenTheirOwnConnections) {
  int notified = 0;
  library::LibraryShared shared(dir_.path(), [&](const library::LibraryStatus&) { ++notified; });
  RadioLibrary lib{dir_.path(), &shared};
  ASSERT_TRUE(lib.set_favorite(station("1", "One", "http://a"), true).ok());
  ASSERT_TRUE(lib.set_favorite(station("1", "One", "http://a"), false).ok());
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(shared.status().lists, 2u);
  EXPECT_TRUE(lib.favorites()->empty());

  ASSERT_TRUE(lib.save_song("Song", "Station", "http://s").ok());
  ASSERT_TRUE(lib.save_song("Song", "Station", "http://s").ok());
  auto saved = lib.heard_songs(true);
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved->size(), 1u);
  ASSERT_TRUE(add_heard_song(db_, "Plain", "Station", "http://s", unix_now()).ok());
  ASSERT_TRUE(lib.clear_history().ok());
  EXPECT_EQ(lib.heard_songs(false)->size(), 1u);
  ASSERT_TRUE(lib.set_heard_saved(saved->front().id, false).ok());
  ASSERT_TRUE(lib.clear_history().ok());
  EXPECT_TRUE(lib.heard_songs(false)->empty());

  RadioLibrary broken{dir_ / "file" / "under", nullptr};
  dir_.write("file", "x");
  EXPECT_TRUE(broken.favorites().error().starts_with("library database: "));
  EXPECT_FALSE(broken.set_favorite(station("1", "x", "y"), true).ok());
}

}  // namespace
}  // namespace vd::durav
