/*
 * Checks the database helpers for tracks, found playlists and folders against a real SQLite file,
 * new for each test. Rows go in through upsert_tracks or, where a test needs chosen ids or unusual
 * values, through raw SQL, and come back through the list helpers or direct queries. Hidden rows
 * stay in the table: visible_tracks leaves them out, while track_stamps and track_path still
 * return them. Failures come back as errors that start with "library database: ".
 */
#include <gtest/gtest.h>

#include <cmath>

#include "helpers.h"
#include "library/tracks_db.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

// Builds a track with fixed values, so tests can spell out the expected result; the title follows
// from the path, "/m/a.mp3" giving "T /m/a.mp3". Fields not set here keep their defaults and show
// up as empty strings or nulls.
ScannedTrack scanned(std::string path, std::optional<std::string> art = std::nullopt) {
  ScannedTrack t;
  t.path = std::move(path);
  t.mtime = 1000;
  t.size = 10;
  t.title = "T " + t.path;
  t.artist = "A";
  t.track = 3;
  t.duration = 12.5;
  t.art = std::move(art);
  return t;
}

class Statements : public ::testing::Test {
protected:
  test::TempDir dir;
  // A file on disk, not an in-memory database, so that a test can open a second connection to the
  // same data.
  Db db = test::must(open_library_db(dir / "dorv.db"));

  // The path must already have a row. Hidden rows are found too, as the query does not filter on
  // them.
  std::int64_t id_of(const std::string& path) {
    auto s = test::must(db.prepare("SELECT id FROM tracks WHERE path = ?"));
    EXPECT_TRUE(s.bind_all(path).ok());
    EXPECT_TRUE(*s.step());
    return s.int64(0);
  }
  std::vector<std::string> track_paths() {
    auto stamps = test::must(db::track_stamps(db));
    std::vector<std::string> out;
    for (auto& [p, s] : stamps) out.push_back(p);
    // Sorted so that expectations do not depend on the order in which the stamps are held.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Statements, VisibleTracksAndHiddenRows) {
  EXPECT_TRUE(test::must(db::visible_tracks(db)).empty());
  ASSERT_TRUE(
      db::upsert_tracks(db, {scanned("/m/a.mp3"), scanned("/m/b.mp3", "00ff00ff00ff00ff")}).ok());
  auto a = id_of("/m/a.mp3");
  auto b = id_of("/m/b.mp3");
  // No row has the id 9999; hiding it is no error and does not stop the other id from being
  // hidden.
  ASSERT_TRUE(db::hide_tracks(db, {a, 9999}).ok());
  auto visible = test::must(db::visible_tracks(db));
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].id, b);
  EXPECT_EQ(
      test::track_text(visible[0]),
      R"({"id":)" + std::to_string(b) +
          R"(,"path":"/m/b.mp3","title":"T /m/b.mp3","artist":"A","albumArtist":"","album":"","genre":"","track":3,"disc":null,"year":null,"duration":12.5,"art":"00ff00ff00ff00ff"})");
  // The hidden track keeps its stamp, which a later scan needs to see that the file is unchanged.
  EXPECT_EQ(test::must(db::track_stamps(db)).size(), 2u);
  EXPECT_EQ(db::track_path(db, {a}), std::vector<std::string>{"/m/a.mp3"});
}

TEST_F(Statements, UpsertKeepsIdAndHiddenReplacesTheRest) {
  ASSERT_TRUE(db::upsert_tracks(db, {scanned("/m/a.mp3", "1111111111111111")}).ok());
  auto id = id_of("/m/a.mp3");
  ASSERT_TRUE(db::hide_tracks(db, {id}).ok());
  // No art is given this time, so the old hash has to be cleared. Missing values in an upsert
  // overwrite stored ones with NULL; only the id and the hidden flag survive.
  auto changed = scanned("/m/a.mp3");
  changed.title = "New";
  changed.mtime = 2000;
  changed.duration.reset();
  ASSERT_TRUE(db::upsert_tracks(db, {changed}).ok());
  EXPECT_EQ(id_of("/m/a.mp3"), id);
  EXPECT_EQ(*db.query_int64("SELECT hidden FROM tracks"), 1);
  EXPECT_EQ(*db.query_int64("SELECT art_hash IS NULL AND duration IS NULL FROM tracks"), 1);
  EXPECT_EQ(test::must(db::track_stamps(db)).at("/m/a.mp3"), (Stamp{2000, 10}));
}

TEST_F(Statements, TrackPathSkipsMissingIdsInOrder) {
  ASSERT_TRUE(db.exec("INSERT INTO tracks (id, path, title, artist, album_artist, album, genre, "
                      "mtime, size) VALUES (5, '/five', '', '', '', '', '', 0, 0), "
                      "(3, '/three', '', '', '', '', '', 0, 0)")
                  .ok());
  // The result follows the order of the request, not of the ids. The unknown 99 leaves no gap, so
  // positions in the result need not match those in the request.
  EXPECT_EQ(db::track_path(db, {5, 99, 3}), (std::vector<std::string>{"/five", "/three"}));
}

TEST_F(Statements, TrackWithoutDurationOrArtWritesNulls) {
  auto t = scanned("/m/x.mp3");
  t.duration.reset();
  t.track.reset();
  ASSERT_TRUE(db::upsert_tracks(db, {t}).ok());
  auto json = ojson::parse(test::track_text(test::must(db::visible_tracks(db))[0]));
  EXPECT_TRUE(json["duration"].is_null());
  EXPECT_TRUE(json["art"].is_null());
  EXPECT_TRUE(json["track"].is_null());
}

// Holds the direct text writer to the same output, byte for byte, as dumping the JSON tree of the
// same track, using values that are awkward to escape or format.
TEST_F(Statements, TrackRowsWriteTheTextOfTheirTree) {
  std::vector<ScannedTrack> rows;
  const char* texts[] = {"", "quote \" back \\ slash /", "tab\tnew\nline\x01\x1f\x7f",
                         "ünïcödé 日本語 🎵", "bad \xff byte"};
  // SQLite stores a NaN as NULL, so the last row comes back without a duration.
  const double durations[] = {0.1, 3.0, 1e20, 1e-7, 359.99999999999994, NAN};
  for (std::size_t i = 0; i < std::size(durations); ++i) {
    // The index at the end keeps paths unique: there are six rows but five texts, so rows 0 and 5
    // share the empty text and become "/m/0" and "/m/5". The shifted indexes below give each field
    // of a row a different text.
    auto t = scanned("/m/" + std::string(texts[i % std::size(texts)]) + std::to_string(i));
    t.title = texts[(i + 1) % std::size(texts)];
    t.album_artist = texts[(i + 2) % std::size(texts)];
    t.genre = texts[(i + 3) % std::size(texts)];
    t.duration = durations[i];
    if (i % 2) t.track.reset();
    t.disc = i % 3 ? std::optional<std::uint32_t>(4294967295u) : std::nullopt;
    t.year = i % 2 ? std::optional<std::uint32_t>(1999) : std::nullopt;
    if (i % 3 == 0) t.art = "00ff00ff00ff00ff";
    rows.push_back(t);
  }
  ASSERT_TRUE(db::upsert_tracks(db, rows).ok());
  // Moves the ids to 16 digits, just below 2^53 (9007199254740992), up to which a double holds
  // every integer exactly.
  ASSERT_TRUE(db.exec("UPDATE tracks SET id = id + 9007199254740000").ok());
  // Only the row for i = 3 has a path ending in 3, so its 1e-7 is replaced by NULL.
  ASSERT_TRUE(db.exec("UPDATE tracks SET duration = NULL WHERE path LIKE '%3'").ok());
  std::size_t seen = 0;
  ASSERT_TRUE(db::each_visible_track(db, [&](const LibraryTrack& t) {
                EXPECT_GT(t.id, 9007199254740000);
                EXPECT_EQ(test::track_text(t), dump(test::track_tree(t))) << t.path;
                ++seen;
              }).ok());
  // Without this count the test would pass even if the callback never ran.
  EXPECT_EQ(seen, rows.size());
}

TEST_F(Statements, OutOfRangeTrackNumberFailsTheList) {
  ASSERT_TRUE(db::upsert_tracks(db, {scanned("/m/a.mp3")}).ok());
  // SQLite takes the 64-bit value, but it exceeds 4294967295, the unsigned 32-bit maximum. One
  // such row fails the whole list; it is neither skipped nor cut down to a wrong number.
  ASSERT_TRUE(db.exec("UPDATE tracks SET track = 5000000000").ok());
  auto list = db::visible_tracks(db);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().rfind("library database: ", 0), 0u);
}

TEST_F(Statements, FoundPlaylistsReplaceAndEmpty) {
  ASSERT_TRUE(db::replace_found_playlists(db, {"/m/b.m3u", "/m/a.pls"}).ok());
  EXPECT_EQ(test::must(db::found_playlists(db)), (std::set<std::string>{"/m/a.pls", "/m/b.m3u"}));
  // An empty list is a valid replacement and clears the table.
  ASSERT_TRUE(db::replace_found_playlists(db, {}).ok());
  EXPECT_TRUE(test::must(db::found_playlists(db)).empty());
}

TEST_F(Statements, FoldersInByteOrder) {
  ASSERT_TRUE(db.exec("INSERT INTO folders (path) VALUES ('/b'), ('/B'), ('/a')").ok());
  // Bytes are compared, not letters: "B" is 0x42 and sorts before "a", 0x61.
  EXPECT_EQ(test::must(db::folders(db)), (std::vector<std::string>{"/B", "/a", "/b"}));
}

TEST_F(Statements, RemovingAFolderKeepsTheSiblingWithALongerName) {
  ASSERT_TRUE(db.exec("INSERT INTO folders (path) VALUES ('/Music'), ('/Musicals')").ok());
  ASSERT_TRUE(db::upsert_tracks(db, {scanned("/Music/a.mp3"), scanned("/Music/sub/b.mp3"),
                                     scanned("/Musicals/c.mp3"), scanned("/elsewhere/d.mp3")})
                  .ok());
  ASSERT_TRUE(db::replace_found_playlists(db, {"/Music/l.m3u", "/Musicals/k.m3u"}).ok());
  ASSERT_TRUE(remove_library_folder(db, "/Music").ok());
  EXPECT_EQ(test::must(db::folders(db)), std::vector<std::string>{"/Musicals"});
  // The track in /elsewhere goes too, although it was not below /Music: what remains are the
  // tracks under a folder that is still listed.
  EXPECT_EQ(track_paths(), std::vector<std::string>{"/Musicals/c.mp3"});
  EXPECT_EQ(test::must(db::found_playlists(db)), std::set<std::string>{"/Musicals/k.m3u"});
}

TEST_F(Statements, FailedBatchRollsBackWhole) {
  // A second connection holding the write lock makes the batch fail before anything is written.
  auto other = test::must(open_library_db(dir / "dorv.db"));
  // SQLite retries for this long before it reports the lock, so a short value keeps the test
  // quick.
  ASSERT_TRUE(db.set_busy_timeout(std::chrono::milliseconds(20)).ok());
  auto tx = test::must(sqlite::Transaction::begin(other));
  auto status = db::upsert_tracks(db, {scanned("/m/a.mp3")});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("library database: ", 0), 0u);
  // Releases the other connection's lock first; the checks after it then show that the failed
  // batch left neither an open transaction nor a row behind.
  tx.rollback();
  EXPECT_FALSE(db.in_transaction());
  EXPECT_TRUE(track_paths().empty());
}

}  // namespace
}  // namespace vd::library
