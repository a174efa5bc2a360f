/*
 * Runs the library scanner over real files in a temporary folder and checks which files were
 * opened, which rows reached the SQLite database and which notes came back. In the Scanner
 * fixture, file() writes below the music folder and scan() hands scan_library a recording reader;
 * take() and stored() then show the opens and the rows. Many tests scan, change the disk or the
 * table, and scan again, so database state carries over between scans within one test. Tests that
 * need their own worker count, database or unfinished cover encodes build a ScanContext and call
 * scan_library directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "helpers.h"
#include "library/paths.h"
#include "library/scanner.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;

// Records which files the scanner opened; tags come from the file name.
struct CountingReader {
  // Shared pointers, because the function from reader() captures copies of them: every such
  // function, on whichever worker thread it runs, records into this one set under this one lock.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  // A multiset keeps duplicates, so a file opened twice makes a comparison fail where a set would
  // hide it.
  std::shared_ptr<std::multiset<std::string>> opened =
      std::make_shared<std::multiset<std::string>>();
  TrackReader reader() {
    return [m = mutex, o = opened](const std::string& path, const fs::path&) {
      std::lock_guard lock(*m);
      o->insert(path);
      // The path is recorded before the throw, so a failed read still counts as an open. The album
      // is set only after it, which lets a test tell these tags from the scanner's own fallback.
      if (path.find("throws") != std::string::npos) throw std::runtime_error("bad file");
      auto t = name_only_tags(path);
      t.album = "Album";
      return t;
    };
  }
  std::multiset<std::string> take() {
    std::lock_guard lock(*mutex);
    // Emptying the set here means each take() reports only the opens since the previous one.
    return std::exchange(*opened, {});
  }
};

class Scanner : public ::testing::Test {
protected:
  // Declared first because music and db are built from it; members are destroyed in reverse order,
  // so the database closes before the folder object goes.
  test::TempDir dir;
  std::string music = (dir / "music").string();
  Db db = test::must(open_library_db(dir / "dorv.db"));
  CountingReader reader;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> reports;

  void SetUp() override {
    fs::create_directories(music);
    ASSERT_TRUE(db.exec(("INSERT INTO folders (path) VALUES ('" + music + "')").c_str()).ok());
  }
  // Returns the full path, the same form the scanner stores and passes to the reader. Calling it
  // again with the same name replaces the content, which is how a test changes a file's size.
  std::string file(const std::string& rel, const std::string& bytes = "x") {
    return dir.write("music/" + rel, bytes).string();
  }
  // An empty list stands for the whole music folder. The allowed folders are read from the folders
  // table on each call, and reports keeps growing over several scans because nothing clears it.
  ScanOutcome scan(std::vector<std::string> paths = {}) {
    if (paths.empty()) paths = {music};
    ScanContext ctx;
    ctx.art_folder = dir / "art";
    ctx.reader = reader.reader();
    ctx.progress = [this](std::uint64_t d, std::uint64_t t, bool b) {
      reports.emplace_back(d, t, b);
    };
    ctx.workers = 3;
    return test::must(scan_library(db, paths, test::must(db::folders(db)), ctx));
  }
  // Built on track_stamps, which also lists hidden rows, so a hidden track still counts as stored
  // here.
  std::set<std::string> stored() {
    std::set<std::string> out;
    for (auto& [p, s] : test::must(db::track_stamps(db))) out.insert(p);
    return out;
  }
};

// The three checks are independent: "/a/.hidden.mp3" is both audio and skipped, so a caller has to
// ask both questions. Extensions match in any case, and "." and ".." are not skipped despite their
// leading dot.
TEST(ScanNames, ExtensionsAndSkippedNames) {
  struct Case {
    const char* path;
    bool audio, playlist, skipped;
  } cases[] = {
      {"/a/b.MP3", true, false, false},
      {"/a/b.flac", true, false, false},
      {"/a/b.Opus", true, false, false},
      {"/a/b.m3u8", false, true, false},
      {"/a/b.PLS", false, true, false},
      {"/a/b.wma", false, false, false},
      {"/a/.hidden.mp3", true, false, true},
      {"/a/Project.logicx", false, false, true},
      {"/a/x.photoslibrary", false, false, true},
      {".", false, false, false},
      {"..", false, false, false},
      {"/a/noext", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_audio_file(c.path), c.audio) << c.path;
    EXPECT_EQ(is_playlist_file(c.path), c.playlist) << c.path;
    EXPECT_EQ(is_skipped_dir_name(c.path), c.skipped) << c.path;
  }
  EXPECT_TRUE(is_under("/Music/a.mp3", "/Music"));
  EXPECT_TRUE(is_under("/Music", "/Music"));
  // A bare prefix is not enough: the match has to end at a path separator, or "/Musicals" would
  // count as part of "/Music".
  EXPECT_FALSE(is_under("/Musicals/a.mp3", "/Music"));
  EXPECT_EQ(name_only_tags("/m/Artist - Song.mp3").artist, "Artist");
  EXPECT_EQ(name_only_tags("/m/Artist - Song.mp3").title, "Song");
  // With nothing before the dash there is no artist to split off, so the dash stays in the title
  // and only the leading space goes.
  EXPECT_EQ(name_only_tags("/m/ - Song.mp3").title, "- Song");
}

TEST_F(Scanner, ReadsNewFilesOnceAndRereadsOnChange) {
  auto a = file("A - One.mp3");
  auto b = file("sub/b.flac");
  file("cover.jpg");
  file("list.m3u");
  auto outcome = scan();
  EXPECT_EQ(outcome.read, 2u);
  EXPECT_TRUE(outcome.found_playlists_changed);
  EXPECT_EQ(reader.take(), (std::multiset<std::string>{a, b}));
  EXPECT_EQ(stored(), (std::set<std::string>{a, b}));
  EXPECT_EQ(test::must(db::found_playlists(db)), std::set<std::string>{music + "/list.m3u"});

  // Unchanged: nothing is opened, nothing changes.
  outcome = scan();
  EXPECT_EQ(outcome.read, 0u);
  EXPECT_FALSE(outcome.found_playlists_changed);
  EXPECT_TRUE(reader.take().empty());

  // A new mtime alone, and a new size alone, each make a file read again.
  struct timeval times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimes(a.c_str(), times), 0);
  struct stat st {};
  // The stamp of b is taken before the rewrite and put back after it, so that only the size
  // differs, 1 byte against 6. Without this the new mtime alone would trigger the read and the
  // size check would go untested.
  stat(b.c_str(), &st);
  file("sub/b.flac", "longer");
  struct timeval same[2] = {{st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000},
                            {st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000}};
  ASSERT_EQ(utimes(b.c_str(), same), 0);
  outcome = scan();
  EXPECT_EQ(reader.take(), (std::multiset<std::string>{a, b}));
  // Stored times are in milliseconds: the 1000000 seconds set above become 1000000000.
  EXPECT_EQ(test::must(db::track_stamps(db)).at(a).mtime, 1000000000);
}

// The scanner has to compare against hidden rows as well; if it looked only at visible ones, the
// file would seem new and be opened again. The last check shows that a scan does not unhide the
// track.
TEST_F(Scanner, HiddenUnchangedFileIsNotOpened) {
  auto a = file("a.mp3");
  scan();
  reader.take();
  ASSERT_TRUE(db.exec("UPDATE tracks SET hidden = 1").ok());
  scan();
  EXPECT_TRUE(reader.take().empty());
  EXPECT_TRUE(test::must(db::visible_tracks(db)).empty());
}

TEST_F(Scanner, VanishedFilesAndFoldersAreDropped) {
  auto a = file("a.mp3");
  auto b = file("sub/b.mp3");
  auto c = file("sub/c.mp3");
  // This file keeps the music folder from becoming empty, a case in which the scanner holds on to
  // stored tracks instead of dropping them.
  auto keep = file("keep.mp3");
  scan();
  fs::remove(a);
  // The watcher reports the deleted file alone: only its track goes.
  auto outcome = scan({a});
  EXPECT_EQ(outcome.deleted, 1u);
  EXPECT_EQ(stored(), (std::set<std::string>{b, c, keep}));
  fs::remove_all(music + "/sub");
  // The requested path no longer exists, so the tracks to drop can only be found from the stored
  // paths below it: b and c, hence 2.
  outcome = scan({music + "/sub"});
  EXPECT_EQ(outcome.deleted, 2u);
  EXPECT_EQ(stored(), std::set<std::string>{keep});
}

// On a file system that ignores case the old path still resolves after the rename, so its mere
// existence must not keep the old row alive. The result has to be one row under the new spelling,
// not two.
TEST_F(Scanner, NameChangedOnlyInCaseIsReadUnderTheNewPath) {
  auto a = file("song.mp3");
  scan();
  reader.take();
  auto upper = music + "/SONG.mp3";
  fs::rename(a, upper);
  scan();
  EXPECT_EQ(reader.take(), std::multiset<std::string>{upper});
  EXPECT_EQ(stored(), std::set<std::string>{upper});
}

TEST_F(Scanner, SkippedNamesLinksAndSpecialFiles) {
  auto real = file("real.mp3");
  file(".hidden/x.mp3");
  file(".dot.mp3");
  file("Song.logicx/y.mp3");
  fs::create_directories(dir / "other");
  dir.write("other/z.mp3", "z");
  fs::create_directory_symlink(dir / "other", music + "/link");
  // Points at real.mp3 in the same folder; following it would store the same song a second time
  // under another path.
  fs::create_symlink(real, music + "/alias.mp3");
  // A FIFO named like an audio file must not hang a worker; it is not read at all.
  ASSERT_EQ(mkfifo((music + "/x.mp3").c_str(), 0644), 0);
  scan();
  EXPECT_EQ(reader.take(), std::multiset<std::string>{real});
  // A requested path below a skipped folder changes nothing.
  EXPECT_EQ(scan({music + "/.hidden/x.mp3"}).read, 0u);
  EXPECT_EQ(scan({music + "/Song.logicx"}).read, 0u);
  // The link inside music does not make its target part of the library: the real path lies under
  // no library folder, so asking for it reads nothing.
  EXPECT_EQ(scan({(dir / "other").string()}).read, 0u);
}

TEST_F(Scanner, NotesForProtectedUnsupportedAndUnreadableNames) {
  auto p = file("a.m4p");
  auto w = file("b.WMA");
  // The byte 0xff cannot occur in UTF-8, so the file is not read despite its .mp3 ending. Its note
  // shows the replacement character U+FFFD (EF BF BD) in that place, which keeps the note itself
  // valid text.
  auto bad = file(std::string("bad\xff.mp3"));
  auto outcome = scan();
  std::set<std::string> notes(outcome.notes.begin(), outcome.notes.end());
  EXPECT_EQ(notes, (std::set<std::string>{p + ": copy-protected", w + ": format not supported",
                                          music + "/bad\xEF\xBF\xBD.mp3: unreadable file name"}));
  EXPECT_EQ(outcome.read, 0u);
}

// Folders walked on several threads give the notes and files of one thread's walk, in its order.
TEST_F(Scanner, WalkOnSeveralThreadsKeepsTheOrder) {
  for (int i = 0; i < 12; ++i) {
    std::string sub = "d" + std::to_string(i) + "/";
    file(sub + "x.m4p");
    file(sub + "deeper/y.wma");
    file(sub + "z.mp3");
  }
  file("top.m4p");
  std::vector<std::vector<std::string>> notes;
  for (std::size_t workers : {1, 4}) {
    fs::remove_all(dir / "db" / std::to_string(workers));
    fs::create_directories(dir / "db" / std::to_string(workers));
    // Each run needs its own database; with a shared one the second run would find all tracks
    // unchanged and read 0 files instead of 12.
    auto fresh = test::must(open_library_db(dir / "db" / std::to_string(workers) / "dorv.db"));
    ScanContext ctx;
    ctx.reader = reader.reader();
    ctx.workers = workers;
    auto outcome = test::must(scan_library(fresh, {music}, {music}, ctx));
    EXPECT_EQ(outcome.read, 12u);
    notes.push_back(outcome.notes);
  }
  WalkResult serial;
  walk_folder(music, serial);
  // Vectors are compared, so order counts as well as content. The 25 notes are two for each of the
  // 12 folders, from x.m4p and deeper/y.wma, plus one for top.m4p.
  EXPECT_EQ(notes[0], serial.notes);
  EXPECT_EQ(notes[1], serial.notes);
  EXPECT_EQ(serial.notes.size(), 25u);
}

// An empty or absent library folder may be a mount point without its drive, so it is not taken as
// a deletion, unlike a subfolder that vanishes from a library folder that is still there.
TEST_F(Scanner, MissingAndEmptyFoldersKeepTheirTracks) {
  auto a = file("a.mp3");
  scan();
  fs::remove(a);
  // Empty but with stored tracks: kept, with a note.
  auto outcome = scan();
  EXPECT_EQ(outcome.notes,
            std::vector<std::string>{
                music + ": this folder is empty; keeping its songs in case a drive is missing"});
  EXPECT_EQ(stored(), std::set<std::string>{a});
  // Gone altogether (an unplugged drive): kept, with a note.
  fs::remove_all(music);
  outcome = scan();
  ASSERT_EQ(outcome.notes.size(), 1u);
  EXPECT_EQ(outcome.notes[0], music + ": folder not available (No such file or directory)");
  EXPECT_EQ(stored(), std::set<std::string>{a});
}

TEST_F(Scanner, PathsUnderNoFolderAndOverlapsAreReadOnce) {
  auto a = file("sub/a.mp3");
  EXPECT_EQ(scan({(dir / "elsewhere").string()}).read, 0u);
  // All three requests lead to the same file, through the folder, its subfolder and the file
  // itself.
  auto outcome = scan({music, music + "/sub", a});
  EXPECT_EQ(outcome.read, 1u);
  EXPECT_EQ(reader.take(), std::multiset<std::string>{a});
}

TEST_F(Scanner, ThrowingReaderFallsBackToNameTags) {
  auto a = file("Band - throws.mp3");
  scan();
  auto tracks = test::must(db::visible_tracks(db));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].artist, "Band");
  EXPECT_EQ(tracks[0].title, "throws");
  // The test reader would have set "Album" had it returned, so an empty album proves that the tags
  // came from the scanner's fallback.
  EXPECT_EQ(tracks[0].album, "");
}

int count_commits(void* counter) {
  ++*static_cast<int*>(counter);
  // Zero lets the commit go ahead; SQLite turns it into a rollback on any other value.
  return 0;
}

TEST_F(Scanner, ThousandAndOneFilesInThreeTransactions) {
  for (int i = 0; i < 1001; ++i) file("many/" + std::to_string(i) + ".mp3");
  int commits = 0;
  // Installed after the fixture's own insert, so only commits made by the scan are counted. It is
  // removed again right after, since it points at a local variable.
  sqlite3_commit_hook(db.raw(), count_commits, &commits);
  auto outcome = scan();
  sqlite3_commit_hook(db.raw(), nullptr, nullptr);
  EXPECT_EQ(outcome.read, 1001u);
  // Three track batches plus the found-playlist list, which is unchanged here (no commit).
  EXPECT_EQ(commits, 3);
  EXPECT_EQ(stored().size(), 1001u);
  // At least two, so that the first and last reports are different ones; how many come between is
  // left open. The first already carries the full total, so counting ends before progress starts.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), std::make_tuple(0u, 1001u, true));
  EXPECT_EQ(std::get<0>(reports.back()), 1001u);
  EXPECT_EQ(std::get<1>(reports.back()), 1001u);
}

// Encodes the test finishes by hand: each once, by the reader or, should the scanner wait for
// one, by a watchdog after a while (with a key the test does not expect).
struct HandEncodes {
  std::mutex lock;
  std::promise<std::optional<std::string>> promises[3];
  bool settled[3] = {};
  // Call once for each index, since get_future throws on a second call for the same promise, and
  // before settle() replaces a broken one.
  PendingArt pending(int i) { return promises[i].get_future().share(); }
  void settle(int i, std::optional<std::string> key, bool broken = false) {
    std::lock_guard guard(lock);
    // The first caller wins. The reader and the watchdog may both settle the same index, and a
    // second set_value on one promise would throw.
    if (std::exchange(settled[i], true)) return;
    if (broken) {
      // Assigning a new promise abandons the old one, so whoever waits on its future gets a
      // broken_promise exception instead of a value.
      promises[i] = {};
    } else {
      promises[i].set_value(std::move(key));
    }
  }
};

// A file whose cover another thread is still encoding does not hold up the worker's next files;
// its row gets that encode's key, or no art when the encode gave nothing or broke.
TEST_F(Scanner, TracksWaitingForTheirArtDoNotHoldUpTheWorker) {
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) file(name);
  HandEncodes encodes;
  std::atomic<bool> done{false};
  // Waits up to about 5 seconds (500 times 10 ms), then releases the encodes. A scanner that
  // blocks on the first cover therefore ends with the wrong key and a failed comparison, not a
  // hang.
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 3; ++i) encodes.settle(i, "ffffffffffffffff");
  });
  std::vector<std::string> order;
  ScanContext ctx;
  // With a single worker, waiting on one file's art would stop all later reads, and order can be
  // filled without a lock.
  ctx.workers = 1;
  ctx.reader = [&](const std::string& path, const fs::path&) {
    order.push_back(path);
    TrackRead read = name_only_tags(path);
    if (order.size() <= 3) read.pending_art = encodes.pending(static_cast<int>(order.size()) - 1);
    // Reaching the fourth read proves that the worker moved on past three unfinished covers. Only
    // now do they end, one in each way: with a key, with nothing, and broken.
    if (order.size() == 4) {
      encodes.settle(0, "0123456789abcdef");
      encodes.settle(1, std::nullopt);
      encodes.settle(2, std::nullopt, true);
    }
    return read;
  };
  test::must(scan_library(db, {music}, {music}, ctx));
  done = true;
  watchdog.join();
  ASSERT_EQ(order.size(), 4u);
  std::map<std::string, std::optional<std::string>> art;
  for (const auto& t : test::must(db::visible_tracks(db))) art[t.path] = t.art;
  // Expected values go by order[], not by file name, because the test does not fix the order in
  // which files are read.
  EXPECT_EQ(art, (std::map<std::string, std::optional<std::string>>{{order[0], "0123456789abcdef"},
                                                                    {order[1], std::nullopt},
                                                                    {order[2], std::nullopt},
                                                                    {order[3], std::nullopt}}));
}

// A track still waiting for its art when the worker hands over a full batch stays waiting
// under its own path, and is stored once that encode ends.
TEST_F(Scanner, TrackWaitingPastAHandOverKeepsItsPath) {
  std::set<std::string> files;
  for (int i = 0; i < 40; ++i)
    files.insert(file("album/track number " + std::to_string(i) + ".mp3"));
  HandEncodes encodes;
  int read = 0;
  ScanContext ctx;
  ctx.workers = 1;
  ctx.reader = [&](const std::string& path, const fs::path&) {
    TrackRead out = name_only_tags(path);
    // The first track waits until the 40th read, so the other tracks pass through the worker while
    // it is still pending.
    if (++read == 1) out.pending_art = encodes.pending(0);
    if (read == 40) encodes.settle(0, "0123456789abcdef");
    return out;
  };
  test::must(scan_library(db, {music}, {music}, ctx));
  EXPECT_EQ(stored(), files);
  std::map<std::string, std::optional<std::string>> art;
  for (const auto& t : test::must(db::visible_tracks(db))) {
    if (t.art) art[t.path] = t.art;
  }
  ASSERT_EQ(art.size(), 1u);
  // Which file is read first is not fixed, so this only checks that the art landed on a path that
  // exists, not on an emptied or mixed-up one.
  EXPECT_TRUE(files.count(art.begin()->first));
}

TEST_F(Scanner, DatabaseFailureDuringWritesEndsTheScan) {
  for (int i = 0; i < 600; ++i) file("many/" + std::to_string(i) + ".mp3");
  auto other = test::must(open_library_db(dir / "dorv.db"));
  // Another connection holds the write lock for the whole scan, so a short timeout makes the write
  // fail soon instead of waiting for a lock that is not released.
  ASSERT_TRUE(db.set_busy_timeout(std::chrono::milliseconds(10)).ok());
  auto tx = test::must(sqlite::Transaction::begin(other));
  ScanContext ctx;
  ctx.reader = reader.reader();
  auto outcome = scan_library(db, {music}, {music}, ctx);
  ASSERT_FALSE(outcome.ok());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves
  // SQLite's own wording open.
  EXPECT_EQ(outcome.error().rfind("library database: ", 0), 0u);
}

}  // namespace
}  // namespace vd::library
