/*
 * Tests how given paths become tracks and how the details of tracks are read afterwards. The first
 * tests turn folders, list files and single files into an ordered track list, with messages for
 * what could not be used. The later ones pass tracks to complete_track_details, which returns a
 * function; calling it starts the reading, and the results arrive as EditQueue commands on the
 * engine's channel. These tests take the commands off the channel themselves and apply them to a
 * queue of their own.
 */
#include "library/track_details.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::library {
namespace {

using test::TempDir;

// A stream has no path, so its location stands in and both kinds can be compared in one list.
std::vector<std::string> paths_of(const std::vector<playlist::Track>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.path() ? *t.path() : t.location());
  return out;
}

TEST(TracksFromPaths, FoldersPlaylistsAndFiles) {
  TempDir dir;
  const std::string d = dir.path().string();
  // The folder must come out with track2 before track10. Plain byte order would put track10 first,
  // so this checks that numbers in names are compared by value.
  dir.write("album/track10.mp3", "x");
  dir.write("album/track2.mp3", "x");
  dir.write("album/cover.jpg", "x");
  dir.write("album/notes.txt", "x");
  dir.write("only-text/readme.txt", "x");
  dir.write("list.m3u", "album/track2.mp3\nhttp://r.example/live\n");
  dir.write("live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n");
  dir.write("loose.flac", "x");

  // The picture and the folder without music vanish without a message, while the live list gives
  // an error. The absent gone.mp3 still becomes a track, marked as missing. track2 comes out
  // twice, because the folder and the list each give it.
  auto got = tracks_from_paths({d + "/album", d + "/list.m3u", d + "/live.m3u8", d + "/loose.flac",
                                d + "/gone.mp3", d + "/album/cover.jpg", d + "/only-text"});
  EXPECT_EQ(paths_of(got.tracks),
            (std::vector<std::string>{d + "/album/track2.mp3", d + "/album/track10.mp3",
                                      d + "/album/track2.mp3", "http://r.example/live",
                                      d + "/loose.flac", d + "/gone.mp3"}));
  EXPECT_TRUE(got.tracks.back().missing);
  EXPECT_FALSE(got.tracks.front().missing);
  EXPECT_EQ(got.errors,
            (std::vector<std::string>{"live.m3u8: that is a live stream, not a playlist"}));
}

// Only songs come out: a path no call could open is skipped, and a list naming itself is read once.
TEST(TracksFromPaths, OverlongPathsAndSelfListingLists) {
  TempDir dir;
  const std::string d = dir.path().string();
  dir.write("self.m3u", "a.mp3\nself.m3u\n");
  testing::internal::CaptureStderr();
  // Both notes count from 1: the overlong path is the first one given, and self.m3u names itself
  // on its second line. Such skips go to standard error and leave errors empty.
  auto got = tracks_from_paths({"/" + std::string(19'000'000, 'x') + ".mp3", d + "/self.m3u"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "given path 1: entry skipped: the path is longer than 4096 bytes\n" + d +
                "/self.m3u line 2: entry skipped: the list is already being read\n");
  EXPECT_EQ(paths_of(got.tracks), (std::vector<std::string>{d + "/a.mp3"}));
  EXPECT_TRUE(got.errors.empty());
}

TEST(TracksFromPaths, ExpandErrors) {
  TempDir dir;
  test::FakeApp app;
  const std::string d = dir.path().string();
  dir.write("only-text/readme.txt", "x");
  dir.write("live.m3u8", "#EXT-X-VERSION:3\n");
  dir.write("a.mp3", "x");
  EXPECT_EQ(expand_paths(app, {}).error(), "No music found there");
  EXPECT_EQ(expand_paths(app, {d + "/only-text"}).error(), "No music found there");
  // When no track comes out, the message from a list takes the place of the general "No music
  // found there".
  EXPECT_EQ(expand_paths(app, {d + "/live.m3u8"}).error(),
            "live.m3u8: that is a live stream, not a playlist");
  // One usable track is enough for success, even though the live list beside it was refused.
  auto ok = expand_paths(app, {d + "/live.m3u8", d + "/a.mp3"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->tracks.size(), 1u);
}

// Details arrive in batches of 100 in queue order, after the tracks, duplicates read once.
TEST(TrackDetails, BatchesReachTheEngine) {
  auto channel = std::make_shared<audio::CommandChannel>();
  auto shared = std::make_shared<audio::EngineShared>();
  test::FakeApp app;
  app.states().manage(std::make_shared<audio::Engine>(audio::EngineSender(channel), shared));

  std::vector<playlist::Track> entries;
  for (int i = 0; i < 250; ++i)
    entries.push_back(playlist::track_from_path("/m/" + std::to_string(i) + ".mp3"));
  entries.push_back(playlist::track_from_path("/m/0.mp3"));  // a duplicate
  entries.push_back(playlist::track_from_url("Radio", "http://r.example/s"));
  auto known = playlist::track_from_path("/m/known.mp3");
  // A duration that is already known means this entry is not read again.
  known.duration = 10;
  entries.push_back(known);
  auto gone = playlist::track_from_path("/m/gone.mp3");
  gone.missing = true;
  entries.push_back(gone);

  std::mutex lock;
  std::map<std::string, int> reads;
  // This reader replaces file access and counts the reads for each path. The lock is there because
  // it may run on a thread other than the test's.
  auto start = complete_track_details(app, entries, [&](const std::string& path) {
    std::lock_guard guard(lock);
    ++reads[path];
    return playlist::TrackUpdate{"T " + path, "A", 1.0};
  });
  ASSERT_TRUE(start);
  EXPECT_FALSE(channel->try_receive());  // nothing before the tracks were handed over
  start();

  std::vector<std::size_t> sizes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  playlist::Queue queue;
  {
    // Of the 254 entries given, the duplicate, the stream, the known and the missing one add no
    // read. That leaves 250 reads, sent as batches of 100, 100 and 50, which fit a queue of just
    // the first 250 entries.
    std::vector<playlist::Track> copy(entries.begin(), entries.begin() + 250);
    queue.replace(copy, 0);
  }
  while (sizes.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    auto c = channel->try_receive();
    if (!c) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    auto* edit = std::get_if<audio::cmd::EditQueue>(&*c);
    ASSERT_TRUE(edit);
    auto before = queue.version;
    edit->edit(queue, 0);
    // A batch is one edit and raises the version once, however many tracks it changes.
    EXPECT_EQ(queue.version, before + 1);
    // Collects 0, 1 and 2; only the length matters, as the count of batches received.
    sizes.push_back(sizes.size());
  }
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_EQ(queue.entries()[0].track->title, "T /m/0.mp3");
  // Entry 249 falls into the last batch, so this shows that a batch of fewer than 100 is sent too.
  EXPECT_EQ(queue.entries()[249].track->duration, 1.0);
  std::lock_guard guard(lock);
  EXPECT_EQ(reads.size(), 250u);
  EXPECT_EQ(reads["/m/0.mp3"], 1);
  EXPECT_EQ(reads.count("/m/known.mp3"), 0u);
  EXPECT_EQ(reads.count("/m/gone.mp3"), 0u);
}

// Linux shows each thread of the process as one directory under /proc/self/task, so counting those
// directories counts the running threads.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A FIFO and a link to /dev/zero named like music: their details (the name) arrive, and the
// reading thread ends instead of blocking or spinning.
TEST(TrackDetails, FifoAndDeviceEndTheirReader) {
  TempDir dir;
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero never comes to an end. A
  // reader that treated either as an ordinary file would never finish.
  ASSERT_EQ(::mkfifo((dir / "Pipe - One.mp3").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "Zero - Two.mp3");
  auto channel = std::make_shared<audio::CommandChannel>();
  auto shared = std::make_shared<audio::EngineShared>();
  test::FakeApp app;
  app.states().manage(std::make_shared<audio::Engine>(audio::EngineSender(channel), shared));
  std::vector<playlist::Track> entries{playlist::track_from_path(dir / "Pipe - One.mp3"),
                                       playlist::track_from_path(dir / "Zero - Two.mp3")};
  // Taken before the reading starts, so that the count can be seen to fall back to this value at
  // the end.
  const std::size_t before = thread_count();
  auto start = complete_track_details(app, entries);
  ASSERT_TRUE(start);
  start();

  playlist::Queue queue;
  queue.replace(entries, 0);
  // This one deadline covers both the wait for the command and the later wait for the reading
  // thread to end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<audio::EngineCommand> sent;
  while (!(sent = channel->try_receive()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sent) << "no details arrived";
  auto* edit = std::get_if<audio::cmd::EditQueue>(&*sent);
  ASSERT_TRUE(edit);
  edit->edit(queue, 0);
  // The name "Pipe - One.mp3" is split at the dash into the artist Pipe and the title One.
  EXPECT_EQ(queue.entries()[0].track->title, "One");
  EXPECT_EQ(queue.entries()[1].track->artist, "Zero");
  while (thread_count() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace vd::library
