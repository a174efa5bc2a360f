/*
 * Checks how the play queue and saved playlists are stored in and read back from one database
 * file. Most tests write through the statements on an open connection or through save_queue, which
 * takes the data directory instead, then read back with the matching loader. Both ways reach the
 * same file, so the connection can count rows that save_queue wrote. The queue is a row in
 * playlists like the saved lists, told apart by its kind. Loading also merges in the library's
 * tags, marks files that are gone and leaves out overlong rows.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "library/playlists_db.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;

// The fixed artist makes it visible whether a loaded entry kept its saved tags or took the
// library's. An empty duration stands for an unknown length.
Track file_entry(const std::string& path, const std::string& title, std::optional<double> d) {
  Track t = playlist::track_from_path(path);
  t.title = title;
  t.artist = "Saved artist";
  t.duration = d;
  return t;
}

class Playlists : public ::testing::Test {
protected:
  test::TempDir dir;
  // Opened at library_db_path so that save_queue and load_saved_queue, given the same directory,
  // work on this very file.
  Db db = test::must(open_library_db(library_db_path(dir.path())));
};

// By bytes "Beta" would come before "alpha", so the order shows that case is ignored. The queue's
// row is made as well and must not be listed.
TEST_F(Playlists, SavedListsByNameIgnoringCase) {
  auto beta = test::must(db::create_playlist(db, "Beta"));
  auto alpha = test::must(db::create_playlist(db, "alpha"));
  ASSERT_TRUE(
      db::replace_playlist_items(db, beta, {playlist::track_from_url("x", "http://a")}).ok());
  (void)test::must(db::queue_playlist_id(db));
  auto lists = test::must(db::saved_playlists(db));
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(dump(to_json(lists[0])),
            R"({"id":)" + std::to_string(alpha) + R"(,"name":"alpha","count":0})");
  EXPECT_EQ(lists[1].name, "Beta");
  EXPECT_EQ(lists[1].count, 1);
}

TEST_F(Playlists, QueueRowIsMadeOnce) {
  auto a = test::must(db::queue_playlist_id(db));
  auto b = test::must(db::queue_playlist_id(db));
  EXPECT_EQ(a, b);
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM playlists WHERE kind = 'queue'"), 1);
}

// A look-up that fails must not be taken for "no such row", which would lead to inserting another
// queue.
TEST_F(Playlists, FailedLookUpMakesNoSecondQueueRow) {
  (void)test::must(db::queue_playlist_id(db));
  auto other = test::must(open_library_db(library_db_path(dir.path())));
  // A short timeout makes the blocked look-up give up after about 10 ms instead of waiting out the
  // normal one.
  ASSERT_TRUE(db.set_busy_timeout(std::chrono::milliseconds(10)).ok());
  auto tx = test::must(sqlite::Transaction::begin(other));
  EXPECT_FALSE(db::queue_playlist_id(db).ok());
  // The other connection's lock has to be gone before the count below can read the table.
  tx.rollback();
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM playlists WHERE kind = 'queue'"), 1);
}

// Five entries cover the cases of loading: a file on disk, one that is gone, one in the library, a
// titled stream and an untitled one, which ends up with its address as the title. The library row
// has no duration on purpose.
TEST_F(Playlists, SaveAndLoadTheQueue) {
  auto present = dir.write("music/here.mp3", "x").string();
  auto gone = (dir / "music/gone.mp3").string();
  auto in_library = dir.write("music/lib.mp3", "x").string();
  ScannedTrack row;
  row.path = in_library;
  row.title = "Library title";
  row.artist = "Library artist";
  ASSERT_TRUE(db::upsert_tracks(db, {row}).ok());

  std::vector<Track> queue = {
      file_entry(present, "Here", 3.5),
      file_entry(gone, "Gone", std::nullopt),
      file_entry(in_library, "Old title", 7.0),
      playlist::track_from_url("  Radio One  ", "http://radio/one"),
      playlist::track_from_url("", "http://radio/two"),
  };
  // Sets the padded title again, so that the trimming checked below cannot have come from
  // track_from_url alone.
  queue[3].title = "  Radio One  ";
  ASSERT_TRUE(save_queue(dir.path(), queue).ok());
  auto loaded = test::must(load_saved_queue(dir.path()));
  ASSERT_EQ(loaded.size(), 5u);
  EXPECT_EQ(loaded[0].title, "Here");
  EXPECT_EQ(loaded[0].duration, 3.5);
  EXPECT_FALSE(loaded[0].missing);
  EXPECT_TRUE(loaded[1].missing);
  EXPECT_EQ(loaded[1].duration, std::nullopt);
  // The library's current title and artist win; its NULL duration keeps the saved one.
  EXPECT_EQ(loaded[2].title, "Library title");
  EXPECT_EQ(loaded[2].artist, "Library artist");
  EXPECT_EQ(loaded[2].duration, 7.0);
  EXPECT_EQ(loaded[3].title, "Radio One");
  EXPECT_EQ(loaded[3].artist, "");
  EXPECT_TRUE(loaded[3].is_stream());
  EXPECT_EQ(loaded[4].title, "http://radio/two");

  // Saving fewer entries leaves exactly those positions.
  ASSERT_TRUE(save_queue(dir.path(), {queue[0], queue[1]}).ok());
  // Positions 0 and 1 remain; leftovers of the five-entry save would show as a higher maximum.
  EXPECT_EQ(*db.query_int64("SELECT MAX(position) FROM playlist_items"), 1);
  ASSERT_TRUE(save_queue(dir.path(), {}).ok());
  EXPECT_TRUE(test::must(load_saved_queue(dir.path())).empty());
}

// The byte 0xE9 is not valid UTF-8 where it stands. File names on Linux are plain bytes, so the
// path must come back unchanged or the file could no longer be opened.
TEST_F(Playlists, PathBytesSurviveTheRoundTrip) {
  std::string odd = (dir / "m").string() + "/caf\xe9.mp3";
  ASSERT_TRUE(save_queue(dir.path(), {file_entry(odd, "t", std::nullopt)}).ok());
  auto loaded = test::must(load_saved_queue(dir.path()));
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_NE(loaded[0].path(), nullptr);
  EXPECT_EQ(*loaded[0].path(), odd);
}

// Rows over the length limits, as a build without them stored, are left out when read.
TEST_F(Playlists, OverlongRowsAreSkippedWhenRead) {
  std::vector<Track> rows = {file_entry("/m/a.mp3", "A", 1.0),
                             file_entry("/" + std::string(19'000'006, 'p'), "huge", std::nullopt),
                             playlist::track_from_url("Huge", "http://h/" + std::string(8192, 'u')),
                             playlist::track_from_url("B", "http://b/")};
  // Saving succeeds, since the limits are applied when rows are read. The address is 9 + 8192 =
  // 8201 bytes long, just over the limit of 8192.
  ASSERT_TRUE(save_queue(dir.path(), rows).ok());
  auto mix = test::must(db::create_playlist(db, "Mix"));
  ASSERT_TRUE(db::replace_playlist_items(db, mix, {rows[2], rows[0]}).ok());

  testing::internal::CaptureStderr();
  auto queue = test::must(load_saved_queue(dir.path()));
  auto list = test::must(db::playlist_items(db, mix));
  // Messages count positions from 1, so index 1 in the queue is reported as position 2. Each
  // skipped row costs one line and the entries around it still load.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "saved queue position 2: entry skipped: the path is longer than 4096 bytes\n"
            "saved queue position 3: entry skipped: the address is longer than 8192 bytes\n"
            "saved playlist \"Mix\" position 1: entry skipped: the address is longer than 8192 "
            "bytes\n");
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].title, "A");
  EXPECT_EQ(queue[1].title, "B");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].title, "A");
}

TEST_F(Playlists, FailedSaveKeepsTheOldQueue) {
  ASSERT_TRUE(save_queue(dir.path(), {playlist::track_from_url("a", "http://a")}).ok());
  auto id = test::must(db::queue_playlist_id(db));
  // An id without a playlists row fails at the first insert (foreign keys) and rolls back.
  EXPECT_FALSE(
      db::replace_playlist_items(db, id + 100, {playlist::track_from_url("b", "http://b")}).ok());
  // With no entries there is no insert and so no foreign key to violate: the same unknown id
  // succeeds.
  EXPECT_TRUE(db::replace_playlist_items(db, id + 100, {}).ok());
  EXPECT_EQ(test::must(load_saved_queue(dir.path())).size(), 1u);
}

TEST_F(Playlists, DropPositions) {
  std::vector<Track> e = {playlist::track_from_url("0", "http://0"),
                          playlist::track_from_url("1", "http://1"),
                          playlist::track_from_url("2", "http://2")};
  // Indexes refer to the list before the call: 0 is dropped once although given twice, and 5 is
  // ignored.
  drop_positions(e, {0, 0, 5});
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].title, "1");
  EXPECT_EQ(e[1].title, "2");
}

TEST_F(Playlists, EntriesByIdAndTagsByPath) {
  ScannedTrack row;
  row.path = "/m/a.mp3";
  row.title = "A";
  row.artist = "Art";
  ASSERT_TRUE(db::upsert_tracks(db, {row}).ok());
  auto id = *db.query_int64("SELECT id FROM tracks");
  // An id that is not in the library is left out, so the result can be shorter than the request.
  auto entries = db::track_entry(db, {id + 7, id});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "A");
  EXPECT_EQ(*entries[0].path(), "/m/a.mp3");
  EXPECT_FALSE(entries[0].missing);

  std::vector<Track> list = {file_entry("/m/a.mp3", "old", 9.0),
                             playlist::track_from_url("r", "http://r"),
                             file_entry("/m/other.mp3", "other", 1.0)};
  ASSERT_TRUE(db::track_tags_by_path(db, list).ok());
  EXPECT_EQ(list[0].title, "A");
  // Here the library's empty duration overwrites the 9.0 of the entry, unlike load_saved_queue,
  // which keeps the saved one. Streams and paths the library does not know stay as they are.
  EXPECT_EQ(list[0].duration, std::nullopt);
  EXPECT_EQ(list[1].title, "r");
  EXPECT_EQ(list[2].title, "other");
}

}  // namespace
}  // namespace vd::library
