/*
 * Checks how a library database is created, migrated, refused and locked, and how the SQLite
 * wrapper handles transactions, bound text and cached statements. Each test works on its own file
 * in a temporary directory. The migration tests first prepare a file over a raw connection, close
 * it, and then let open_library_db bring it up to date or refuse it. Refused or failed files are
 * looked at again through the read-only opener, which shows what was really left on disk.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "library/db.h"
#include "library/texts.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

// Sorting by name lets callers compare with a literal list, and since the whole list is compared,
// an extra table fails a test just as a missing one does.
std::vector<std::string> tables(Db& db) {
  auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  std::vector<std::string> out;
  while (*stmt->step()) out.push_back(stmt->text(0));
  return out;
}

// A file with scripts 1..version applied, as an older program left it.
void make_old_file(const std::filesystem::path& path, std::int64_t version) {
  // ASSERT macros return from the function they stand in, so this must return void, and a failure
  // here ends the helper but not the calling test.
  auto db =
      test::must(sqlite::Connection::open(path.string(), sqlite::OpenMode::read_write_create));
  // Script numbers start at 1 and the array at 0: version 2 runs entries 0 and 1, and then
  // user_version is set to 2.
  for (std::int64_t v = 0; v < version; ++v) ASSERT_TRUE(db.exec(LIBRARY_MIGRATIONS[v]).ok());
  ASSERT_TRUE(db.exec(("PRAGMA user_version = " + std::to_string(version)).c_str()).ok());
}

TEST(LibraryDb, NewFileGetsWholeSchema) {
  test::TempDir dir;
  auto path = library_db_path(dir.path());
  EXPECT_EQ(path.filename(), "dorv.db");
  auto db = open_library_db(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(*db::user_version(*db), 5);
  EXPECT_EQ(tables(*db),
            (std::vector<std::string>{"dead_stations", "durav_heard", "eq_presets", "favorites",
                                      "folders", "found_playlists", "playlist_items", "playlists",
                                      "stations", "tracks"}));
  // SQLite keeps this setting per connection and not in the file, so the opener has to turn it on
  // each time.
  EXPECT_EQ(*db->query_int64("PRAGMA foreign_keys"), 1);
  auto ro = open_library_db_readonly(path);
  ASSERT_TRUE(ro.ok());
  // WAL mode is stored in the database file, so a second connection sees it without setting it.
  auto mode = ro->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*mode->step());
  EXPECT_EQ(mode->text(0), "wal");
}

TEST(LibraryDb, ReadOnlyOpenOfMissingFileFails) {
  test::TempDir dir;
  auto db = open_library_db_readonly(dir / "dorv.db");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().rfind("library database: ", 0), 0u) << db.error();
  // SQLite can create a missing file on open; a read-only open must not leave an empty one behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "dorv.db"));
}

TEST(LibraryDb, OlderVersionsMigrateKeepingRows) {
  // Version 5 is the current one and covers the case where no script is left to run.
  for (std::int64_t version : {1, 2, 3, 4, 5}) {
    test::TempDir dir;
    auto path = dir / "dorv.db";
    make_old_file(path, version);
    {
      auto db =
          test::must(sqlite::Connection::open(path.string(), sqlite::OpenMode::read_write_create));
      // The folders table is there from script 1 on, so the same row can be planted at every
      // starting version.
      ASSERT_TRUE(db.exec("INSERT INTO folders (path) VALUES ('/music')").ok());
    }
    auto db = open_library_db(path);
    ASSERT_TRUE(db.ok()) << version << ": " << db.error();
    EXPECT_EQ(*db::user_version(*db), 5);
    EXPECT_EQ(tables(*db).size(), 10u);
    EXPECT_EQ(*db->query_int64("SELECT COUNT(*) FROM folders"), 1);
  }
}

TEST(LibraryDb, NewerOrNegativeVersionIsRefusedUntouched) {
  // 6 is one above the newest known version, and -1 lies below the range; both get the same error
  // text.
  for (const char* version : {"6", "-1"}) {
    test::TempDir dir;
    auto path = dir / "dorv.db";
    {
      auto db =
          test::must(sqlite::Connection::open(path.string(), sqlite::OpenMode::read_write_create));
      ASSERT_TRUE(db.exec("CREATE TABLE other (x)").ok());
      ASSERT_TRUE(db.exec((std::string("PRAGMA user_version = ") + version).c_str()).ok());
    }
    auto db = open_library_db(path);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error(), NEWER_LIBRARY_TEXT);
    // The read-only opener accepts a file whose version the normal one refuses, which makes this
    // check possible.
    auto ro = test::must(open_library_db_readonly(path));
    EXPECT_EQ(*db::user_version(ro), std::stoll(version));
    EXPECT_EQ(tables(ro), std::vector<std::string>{"other"});
  }
}

TEST(LibraryDb, FailedMigrationLeavesTheOldVersion) {
  test::TempDir dir;
  auto path = dir / "dorv.db";
  // Scripts 3, 4 and 5 are still to run on this file.
  make_old_file(path, 2);
  {
    auto db =
        test::must(sqlite::Connection::open(path.string(), sqlite::OpenMode::read_write_create));
    // Script 4 will fail on this table; script 3's tables must not survive either.
    ASSERT_TRUE(db.exec("CREATE TABLE eq_presets (x)").ok());
  }
  auto db = open_library_db(path);
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("library database: "), std::string::npos);
  EXPECT_NE(db.error().find("eq_presets"), std::string::npos) << db.error();
  auto ro = test::must(open_library_db_readonly(path));
  // Script 3 succeeded before script 4 failed, yet the version is still 2, so the pending scripts
  // are undone together and not one at a time.
  EXPECT_EQ(*db::user_version(ro), 2);
  EXPECT_EQ(tables(ro), (std::vector<std::string>{"eq_presets", "folders", "found_playlists",
                                                  "playlist_items", "playlists", "tracks"}));
}

TEST(LibraryDb, ForeignKeysOnReadWriteConnections) {
  test::TempDir dir;
  auto db = test::must(open_library_db(dir / "dorv.db"));
  ASSERT_TRUE(db.exec("INSERT INTO playlists (id, name, kind) VALUES (1, 'a', 'saved');"
                      "INSERT INTO playlist_items VALUES (1, 0, 'url', 'http://x', 't', '', NULL);"
                      "INSERT INTO stations VALUES ('u', 'n', 'http://x', '{}');"
                      "INSERT INTO favorites VALUES ('u', 1);")
                  .ok());
  ASSERT_TRUE(db.exec("DELETE FROM playlists WHERE id = 1").ok());
  // Deleting the playlist took its item along, whereas the favorite below blocks the deletion of
  // its station.
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM playlist_items"), 0);
  auto status = db.exec("DELETE FROM stations WHERE uuid = 'u'");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("FOREIGN KEY"), std::string::npos) << status.error();
}

TEST(LibraryDb, WriterWaitsForAnotherWriterThenFailsBusy) {
  test::TempDir dir;
  auto path = dir / "dorv.db";
  auto a = test::must(open_library_db(path));
  auto b = test::must(open_library_db(path));
  // A short wait lets the blocked insert give up after about 50 ms.
  ASSERT_TRUE(b.set_busy_timeout(std::chrono::milliseconds(50)).ok());
  // The transaction writes nothing, yet b is locked out, so begin itself must take the write lock.
  auto tx = test::must(sqlite::Transaction::begin(a));
  auto status = b.exec("INSERT INTO folders (path) VALUES ('/x')");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(b.last_code(), sqlite::Code::busy);
  tx.rollback();
  EXPECT_TRUE(b.exec("INSERT INTO folders (path) VALUES ('/x')").ok());
}

TEST(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  auto db = test::must(open_library_db(dir / "dorv.db"));
  {
    // The scope ends without a commit, and the destructor of tx has to undo the insert.
    auto tx = test::must(sqlite::Transaction::begin(db));
    ASSERT_TRUE(db.exec("INSERT INTO folders (path) VALUES ('/a')").ok());
  }
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM folders"), 0);
  {
    auto tx = test::must(sqlite::Transaction::begin(db));
    ASSERT_TRUE(db.exec("INSERT INTO folders (path) VALUES ('/b')").ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  EXPECT_EQ(*db.query_int64("SELECT COUNT(*) FROM folders"), 1);
}

TEST(SqliteWrapper, BoundTextKeepsBytesAndQuotes) {
  test::TempDir dir;
  auto db = test::must(open_library_db(dir / "dorv.db"));
  // The length of 33 takes in the literal's closing NUL: 8 bytes up to the space, 2 that are not
  // valid UTF-8, 22 after them and the NUL. Binding and reading must therefore go by length and
  // not stop at a NUL.
  const std::string tricky = std::string("/m/it's \xff\xfe; DROP TABLE tracks;--", 33);
  auto stmt = test::must(db.cached("INSERT INTO folders (path) VALUES (?)"));
  ASSERT_TRUE(stmt->bind_all(tricky).ok());
  ASSERT_TRUE(stmt->run().ok());
  auto read = test::must(db.prepare("SELECT path FROM folders WHERE path = ?"));
  ASSERT_TRUE(read.bind_all(tricky).ok());
  ASSERT_TRUE(*read.step());
  EXPECT_EQ(read.text(0), tricky);
  // The cache hands back the same compiled statement once the first user let go of it, and a
  // separate one while it is still held.
  auto* first = stmt->raw();
  auto nested = test::must(db.cached("INSERT INTO folders (path) VALUES (?)"));
  EXPECT_NE(nested->raw(), first);
  // Both handles are let go before the next lookup, which must then find a compiled statement free
  // for reuse.
  nested.reset();
  stmt.reset();
  auto again = test::must(db.cached("INSERT INTO folders (path) VALUES (?)"));
  EXPECT_EQ(again->raw(), first);
}

}  // namespace
}  // namespace vd::library
