/*
 * Drives a real Library with its own thread over a temporary folder and checks what its requests
 * do to folders, tracks, notes and status. The fixture sends a request, polls the handled count
 * until the request is closed, and then reads the status. The start-up rescan counts as the first
 * request, so it has to be waited for before counting starts. Statuses gathers what the library
 * pushes, for the test that depends on the watcher and not on a request of its own.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "helpers.h"
#include "library/library.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects every status the library pushes and lets the test wait for one.
class Statuses {
public:
  // The returned callback holds a pointer to this object, so the object must outlive the library.
  // It runs on the library's thread, hence the lock.
  LibraryNotifier notifier() {
    return [this](const LibraryStatus& s) {
      std::lock_guard lock(mutex_);
      all_.push_back(s);
      changed_.notify_all();
    };
  }
  // Waits for a status that satisfies `pred` and returns it.
  template <class Pred>
  std::optional<LibraryStatus> wait(Pred pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<LibraryStatus> found;
    // Statuses already looked at are not tested again, neither on a later wake-up nor in a later
    // call. If none matches in time, the result is empty.
    changed_.wait_for(lock, timeout, [&] {
      for (auto it = all_.begin() + static_cast<long>(seen_); it != all_.end(); ++it) {
        // Counted before the test, so the matching status is used up as well.
        ++seen_;
        if (pred(*it)) {
          found = *it;
          return true;
        }
      }
      return false;
    });
    return found;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LibraryStatus> all_;
  std::size_t seen_ = 0;
};

class LibraryThread : public ::testing::Test {
protected:
  // Must stay the first member, because data and music are built from it.
  test::TempDir dir;
  fs::path data = dir / "data";
  std::string music = (dir / "music").string();
  Statuses statuses;
  std::shared_ptr<Library> library;

  void SetUp() override { fs::create_directories(music); }
  void TearDown() override {
    // A test may have let go of the library itself, or never made one.
    if (library) {
      library->stop();
      EXPECT_TRUE(library->wait_stopped(10s));
    }
  }
  void start() {
    LibraryOptions options;
    options.reader = [](const std::string& path, const fs::path&) { return name_only_tags(path); };
    options.scan_workers = 2;
    library = Library::create(data, statuses.notifier(), options);
    started();
  }
  // Sends a request and waits until the library thread has closed it.
  LibraryStatus run(LibraryRequest request) {
    // The target is read before sending; read afterwards, it could already include this request,
    // and the wait would be for one that never comes.
    auto target = library->requests_handled() + 1;
    EXPECT_TRUE(library->send(std::move(request)));
    wait_handled(target);
    return library->status();
  }
  void wait_handled(std::uint64_t target) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (library->requests_handled() < target) {
      // ASSERT leaves only this function, so run still returns the status after a timeout.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(2ms);
    }
  }
  // Waits for the start-up rescan.
  void started() { wait_handled(1); }
};

TEST_F(LibraryThread, AddScanHideRemove) {
  start();
  dir.write("music/Artist - Song.mp3", "a");
  dir.write("music/b.ogg", "b");
  dir.write("music/list.m3u", "#");
  // The single file lies inside the folder given with it, and the result is still one folder. The
  // playlist file is not counted among the two tracks.
  auto s = run(AddFolders{{music, (dir / "music/b.ogg").string()}});
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.folders.size(), 1u);
  EXPECT_EQ(s.folders[0].path, fs::canonical(music).string());
  EXPECT_TRUE(s.folders[0].online);
  EXPECT_EQ(s.done, 2u);
  EXPECT_EQ(s.total, 2u);
  EXPECT_GE(s.lists, 1u);
  auto tracks = test::must(library->tracks());
  ASSERT_EQ(tracks.size(), 2u);

  // Kept aside because s is overwritten by the next requests.
  auto lists = s.lists;
  auto version = s.version;
  // The id 12345 belongs to no track and must not keep the other from being hidden.
  s = run(Hide{{tracks[0].id, 12345}});
  EXPECT_EQ(test::must(library->tracks()).size(), 1u);
  EXPECT_GT(s.version, version);

  s = run(RemoveFolder{fs::canonical(music).string()});
  EXPECT_TRUE(s.folders.empty());
  EXPECT_GE(s.lists, lists + 1);
  EXPECT_TRUE(test::must(library->tracks()).empty());
  EXPECT_TRUE(test::must(library->track_path({tracks[0].id})).empty());
}

TEST_F(LibraryThread, FailingPathStopsTheRequestAndNextSuccessClearsTheError) {
  start();
  auto missing = (dir / "nope").string();
  // The good folder comes first, so it is already stored when the second path fails.
  auto s = run(AddFolders{{music, missing}});
  EXPECT_EQ(s.error, missing + ": No such file or directory");
  // The watcher was not restarted: the folder list does not show the inserted folder yet.
  EXPECT_TRUE(s.folders.empty());
  s = run(Rescan{});
  EXPECT_EQ(s.error, "");
  ASSERT_EQ(s.folders.size(), 1u);
  // The byte 0xff never occurs in valid UTF-8. The folder is really created, so the error is about
  // its name and not its absence.
  auto odd = (dir / "bad\xff").string();
  fs::create_directories(odd);
  EXPECT_EQ(run(AddFolders{{odd}}).error, "unreadable folder name");
}

TEST_F(LibraryThread, NotesAreKeptWithoutDuplicatesAndEmptiedByRescan) {
  start();
  dir.write("music/a.wma", "a");
  auto s = run(AddFolders{{music}});
  EXPECT_EQ(s.notes, std::vector<std::string>{fs::canonical(music).string() +
                                              "/a.wma: format not supported"});
  // Scanning the same folder again meets the same file, and the note must not be added twice.
  s = run(FilesChanged{{fs::canonical(music).string()}});
  EXPECT_EQ(s.notes.size(), 1u);
  fs::remove(dir / "music/a.wma");
  // With the file gone, the rescan has no reason to write the note again after emptying the list.
  s = run(Rescan{});
  EXPECT_TRUE(s.notes.empty());
}

TEST_F(LibraryThread, NewerDatabaseStopsTheThread) {
  fs::create_directories(data);
  {
    auto db = test::must(
        sqlite::Connection::open((data / "dorv.db").string(), sqlite::OpenMode::read_write_create));
    ASSERT_TRUE(db.exec("PRAGMA user_version = 9").ok());
  }
  library = Library::create(data, statuses.notifier());
  // No stop is requested here: the thread has to end by itself when it finds version 9.
  ASSERT_TRUE(library->wait_stopped(10s));
  auto s = library->status();
  EXPECT_EQ(s.error, "this library was made by a newer Varno Durav");
  EXPECT_FALSE(s.scanning);
  EXPECT_FALSE(library->send(AddFolders{{music}}));
  // Clearing the pointer makes TearDown skip its own stop.
  library.reset();
}

TEST_F(LibraryThread, WatcherReportsReachTheDatabase) {
  LibraryOptions options;
  options.reader = [](const std::string& path, const fs::path&) { return name_only_tags(path); };
  options.watch = {50ms, 1000ms, {}};
  library = Library::create(data, statuses.notifier(), options);
  started();
  run(AddFolders{{music}});
  dir.write("music/new.mp3", "n");
  // The folder was empty when it was added, so a count of 1 can come only from the scan that the
  // watcher set off.
  auto s = statuses.wait([](const LibraryStatus& st) { return st.done == 1 && st.total == 1; });
  ASSERT_TRUE(s);
  // The three requests are the start-up rescan, the added folder and the watcher's report. The
  // status can be pushed before the report is closed, so the tracks are read after it.
  wait_handled(3);
  EXPECT_EQ(test::must(library->tracks()).size(), 1u);
}

TEST(LibraryStatusJson, KeysInOrder) {
  LibraryStatus s;
  s.folders.push_back({"/m", true});
  s.notes.push_back("n");
  // Comparing the whole text pins the key order and also the defaults of the fields left unset.
  EXPECT_EQ(
      dump(to_json(s)),
      R"({"scanning":false,"done":0,"total":0,"folders":[{"path":"/m","online":true}],"notes":["n"],"error":"","version":0,"lists":0})");
}

}  // namespace
}  // namespace vd::library
