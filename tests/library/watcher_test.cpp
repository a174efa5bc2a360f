/*
 * Changes real files in a temporary folder and reads what the folder watcher reports through a
 * request channel. Most tests start the watcher, make a change and take the next batch of paths.
 * The test is the channel's reader, so a batch left unread would be handed to the next call;
 * changes and reads therefore have to alternate in the order shown.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cerrno>

#include <set>
#include <thread>

#include "library/watcher.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Watcher : public ::testing::Test {
protected:
  test::TempDir dir;
  std::string music = (dir / "music").string();
  RequestSender channel = std::make_shared<RequestChannel>();
  // Declared last, so it is destroyed first, before the channel it sends to and the folder it
  // watches.
  std::unique_ptr<FolderWatcher> watcher;

  void SetUp() override { fs::create_directories(music + "/sub"); }
  // The first value is the pause that ends a batch, the second the longest time a batch may stay
  // open.
  void start(WatchOptions options = {100ms, 2000ms, {}}) {
    // "unplugged" is never created: a music folder that is missing must not keep the watcher from
    // starting.
    watcher = start_folder_watcher({music, (dir / "unplugged").string()}, channel, options);
    ASSERT_TRUE(watcher);
  }
  // The next batch's paths, or nothing within the time-out.
  std::optional<std::set<std::string>> batch(std::chrono::milliseconds timeout = 3000ms) {
    auto r = channel->receive_for(timeout);
    if (!r) return std::nullopt;
    // A request of another kind is taken off the channel as well and counts as no batch.
    auto* changed = std::get_if<FilesChanged>(&*r);
    if (!changed) return std::nullopt;
    return std::set<std::string>(changed->paths.begin(), changed->paths.end());
  }
};

TEST_F(Watcher, RelevantPaths) {
  dir.write("music/cover.jpg", "x");
  EXPECT_FALSE(is_watch_relevant(music + "/cover.jpg"));
  // A path that no longer exists may have been a folder or a song, so it counts whatever its
  // extension; the existing picture above does not.
  EXPECT_TRUE(is_watch_relevant(music + "/gone.jpg"));
  EXPECT_TRUE(is_watch_relevant(music + "/sub"));
  EXPECT_TRUE(is_watch_relevant(music + "/x.FLAC"));
  EXPECT_TRUE(is_watch_relevant(music + "/x.m3u8"));
}

TEST_F(Watcher, BurstBecomesOneBatchOfDistinctPaths) {
  start();
  dir.write("music/cover.jpg", "x");
  for (int i = 0; i < 20; ++i) dir.write("music/sub/" + std::to_string(i) + ".mp3", "a");
  // The second write to 0.mp3 must not add a 21st path, and the new cover.jpg must not appear at
  // all.
  dir.write("music/sub/0.mp3", "again");
  auto got = batch();
  ASSERT_TRUE(got);
  std::set<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.insert(music + "/sub/" + std::to_string(i) + ".mp3");
  EXPECT_EQ(*got, expected);
  // Deleting the picture reports its path (it is gone).
  fs::remove(music + "/cover.jpg");
  EXPECT_EQ(batch(), std::set<std::string>{music + "/cover.jpg"});
}

TEST_F(Watcher, NewAndMovedFoldersAreFollowed) {
  start();
  fs::create_directories(music + "/new");
  // Waiting for this batch before writing into the folder keeps the file's report in a batch of
  // its own.
  EXPECT_EQ(batch(), std::set<std::string>{music + "/new"});
  dir.write("music/new/a.mp3", "a");
  EXPECT_EQ(batch(), std::set<std::string>{music + "/new/a.mp3"});
  fs::rename(music + "/new", music + "/renamed");
  // A rename reports both names, because the old path has gone and the new one has come.
  EXPECT_EQ(batch(), (std::set<std::string>{music + "/new", music + "/renamed"}));
  dir.write("music/renamed/b.mp3", "b");
  // An inotify watch stays with the folder, not with its name, so the watcher has to learn the new
  // path or it would report "new/b.mp3".
  EXPECT_EQ(batch(), std::set<std::string>{music + "/renamed/b.mp3"});
}

TEST_F(Watcher, SteadyStreamIsCutAtTheBatchLimit) {
  // Fourteen writes 50 ms apart last about 700 ms and never leave a pause of 150 ms, so only the
  // limit of 400 ms can end the first batch early.
  start({150ms, 400ms, {}});
  auto begin = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (int i = 0; i < 14; ++i) {
      dir.write("music/" + std::to_string(i) + ".mp3", "a");
      std::this_thread::sleep_for(50ms);
    }
  });
  auto first = batch();
  auto elapsed = std::chrono::steady_clock::now() - begin;
  // Joined before the first ASSERT, which may leave the function: destroying a thread that is
  // still joinable ends the program.
  writer.join();
  ASSERT_TRUE(first);
  EXPECT_LT(first->size(), 14u);
  EXPECT_LT(elapsed, 650ms);
  // A file's events may straddle two batches; every file shows up in one of them.
  std::set<std::string> all = *first;
  while (auto more = batch(1000ms)) all.insert(more->begin(), more->end());
  EXPECT_EQ(all.size(), 14u);
}

// One line per music folder that is not watched whole, naming the first folder that failed; the
// rest of its tree is still watched.
TEST_F(Watcher, FoldersNotWatchedWholeAreNamed) {
  const std::string other = (dir / "other").string(), fine = (dir / "fine").string();
  for (const auto& f : {music + "/a/deep", music + "/b", other + "/x", fine + "/y"})
    fs::create_directories(f);
  WatchOptions options{100ms, 2000ms, {}};
  // Stands in for the system call and fails for two chosen folders. It must set errno, from which
  // the message takes its reason.
  options.add_watch = [&](int fd, const std::string& path, std::uint32_t mask) {
    if (path == music + "/a/deep" || path == other) {
      errno = path == other ? EACCES : ENOSPC;
      return -1;
    }
    return inotify_add_watch(fd, path.c_str(), mask);
  };
  testing::internal::CaptureStderr();
  watcher = start_folder_watcher({music, other, fine}, channel, options);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(watcher);
  // Only a failure below the music folder names a sub-folder; "other" fails itself, and "fine"
  // gets no line.
  EXPECT_EQ(lines, "cannot watch " + music + ": sub-folder " + music +
                       "/a/deep: the limit of inotify watches is reached "
                       "(fs.inotify.max_user_watches)\n"
                       "cannot watch " +
                       other + ": Permission denied\n");
  dir.write("music/b/song.mp3", "a");
  EXPECT_EQ(batch(), std::set<std::string>{music + "/b/song.mp3"});
}

TEST_F(Watcher, DroppingTheWatcherStopsReports) {
  start();
  watcher.reset();
  dir.write("music/a.mp3", "a");
  // The wait is four times the 100 ms pause, long enough for a batch to have arrived.
  EXPECT_FALSE(batch(400ms));
}

}  // namespace
}  // namespace vd::library
