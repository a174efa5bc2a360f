/*
 * Runs the player loop on a real thread and checks the commands it sends and the state it records,
 * while the test queues tracks, drains the ring and ends playback by changing the generation. Some
 * tests replace the whole play step to script the result of each attempt; others replace only the
 * station opener or nothing, so that real decoding fills the ring. Options and the queue are set
 * up before the thread starts, and state that both threads touch afterwards is accessed under its
 * lock or through atomics.
 */
#include "audio/player.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/player_texts.h"
#include "durav/stream/station_stream.h"
#include "fixtures.h"
#include "servers/local_server.h"
#include "support/temp_dir.h"

namespace vd::audio {
namespace {

using namespace std::chrono_literals;
using playlist::TrackSource;
using test::TempDir;
using OpenBy = std::chrono::steady_clock::time_point;

// A player thread against hand-made engine state; the test plays the engine thread.
struct Harness {
  std::shared_ptr<CommandChannel> channel = std::make_shared<CommandChannel>();
  std::shared_ptr<EngineShared> shared = std::make_shared<EngineShared>();
  // The log callback runs on the player thread while the test may be reading, so lines is touched
  // only under this lock.
  std::mutex log_lock;
  std::vector<std::string> lines;
  PlayerOptions options;
  std::thread thread;

  Harness() {
    // Matches the generation that start() puts into the context; a different value tells the
    // player thread to stop.
    shared->generation = 1;
    options.step = 1ms;
    options.drain_poll = 1ms;
    options.services.ring_wait = 1ms;
    // Takes the title from the path without opening it, so an entry such as /x/a.mp3 needs no file
    // on disk to get its tags.
    options.services.read_tags = [](const std::string& path) {
      playlist::TrackTags tags;
      tags.title = std::string(text_name(path));
      return tags;
    };
    options.services.log = [this](const std::string& line) {
      std::lock_guard lock(log_lock);
      lines.push_back(line);
    };
  }
  ~Harness() {
    // No test starts a thread with this generation, so a loop that is still running stops. The
    // join has to finish before the members go away, because the thread reaches options and the
    // log through this object.
    shared->generation = 99;
    if (thread.joinable()) thread.join();
  }
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole string comes back.
  static std::string_view text_name(std::string_view p) { return p.substr(p.rfind('/') + 1); }

  void queue(std::vector<playlist::Track> tracks, playlist::Repeat repeat = playlist::Repeat::off) {
    std::lock_guard lock(shared->state_lock);
    // Entries of a fresh queue get the ids 1, 2, 3 in order, which is why tests pass 1 to start()
    // to begin with the first one.
    shared->state.queue.replace(std::move(tracks), 0);
    shared->state.queue.repeat = repeat;
  }
  void start(std::uint64_t id, double seconds = 0, std::uint32_t rate = 44100) {
    // The lambda is mutable so that its copy of the context can be moved into the loop. The
    // options are reached through this, so they must be complete before this call.
    PlayerContext ctx{EngineSender(channel), shared, 1, rate, id, seconds};
    thread = std::thread([this, ctx]() mutable { player_loop(std::move(ctx), options); });
  }
  // The next message within the deadline.
  std::optional<EngineCommand> next(std::chrono::milliseconds within = 5000ms) {
    // Receiving does not block, so this polls until the deadline; a player that sends nothing then
    // shows up as an empty result instead of a hanging test.
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      if (auto c = channel->try_receive()) return c;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  // Waits for SourceEnded, draining the ring of a SourceStarted into `heard`.
  std::optional<cmd::SourceEnded> until_ended(std::vector<float>* heard = nullptr,
                                              int* started = nullptr) {
    // Kept across turns of the loop, because the ring has to be emptied while waiting: the player
    // reports the end of the list only after the queued audio has been taken out.
    SampleSource source;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      // Popping comes before the look at the channel, so samples taken in this turn are already in
      // heard when SourceEnded returns from the function.
      if (source) {
        float buf[4096];
        std::size_t n = source->pop(buf, 4096);
        if (heard) heard->insert(heard->end(), buf, buf + n);
      }
      auto c = channel->try_receive();
      // Sleeps only when no command is waiting, and briefly, so the ring is emptied at up to 4096
      // samples a turn.
      if (!c) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      if (auto* s = std::get_if<cmd::SourceStarted>(&*c)) {
        // One source carries the whole run, across entries and reconnects, so a second hand-over
        // is an error.
        EXPECT_FALSE(source) << "SourceStarted twice";
        source = std::move(s->source);
        if (started) ++*started;
      } else if (auto* e = std::get_if<cmd::SourceEnded>(&*c)) {
        // Commands of other kinds are taken from the channel and dropped.
        return *e;
      }
    }
    return std::nullopt;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(log_lock);
    return lines;
  }
  playlist::Queue queue_copy() {
    // Returns a copy, so the caller can look through the entries without holding the lock.
    std::lock_guard lock(shared->state_lock);
    return shared->state.queue;
  }
};

playlist::Track file(const std::string& path) { return playlist::track_from_path(path); }
playlist::Track station(const std::string& url) { return playlist::track_from_url("Radio", url); }

// Pushes `frames` frames of `value` into the ring.
Status push_frames(RingProducer& ring, std::size_t frames, float value) {
  // Two interleaved samples for each frame: 100 frames put 200 samples into the ring.
  std::vector<float> s(frames * 2, value);
  ring.writer.push(s);
  return {};
}

// Id 42 is not in the queue, so the loop ends before it tries an entry. The empty log proves that:
// the queued file does not exist, and trying it would have left a line.
TEST(Player, UnknownStartEndsAtOnce) {
  Harness h;
  h.queue({file("/nowhere/a.mp3")});
  h.start(42);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->error);
  EXPECT_TRUE(h.log().empty());
}

// After a failure the loop moves on to the next entry. The log keeps one line for each, while
// SourceEnded and the shared state carry only the last error.
TEST(Player, MissingFilesAreMarkedAndTheListEnds) {
  Harness h;
  h.queue({file("/nowhere/a.mp3"), file("/nowhere/b.mp3"), file("/nowhere/c.mp3")});
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, "c.mp3: file not found");
  EXPECT_EQ(h.log(), (std::vector<std::string>{"could not play a.mp3: file not found",
                                               "could not play b.mp3: file not found",
                                               "could not play c.mp3: file not found"}));
  auto q = h.queue_copy();
  for (const auto& e : q.entries()) EXPECT_TRUE(e.track->missing);
  std::lock_guard lock(h.shared->state_lock);
  EXPECT_EQ(h.shared->state.error, "c.mp3: file not found");
  EXPECT_EQ(h.shared->state.started_ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

// Linux keeps one directory for each thread of the process under /proc/self/task, so counting them
// counts the threads.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// A FIFO and a link to /dev/zero named like music, with the real tag reader: each entry fails at
// once and the player thread ends, instead of blocking or spinning for good.
TEST(Player, FifoAndDeviceEntriesFailAndTheThreadEnds) {
  TempDir dir;
  const auto fifo = (dir / "pipe.mp3").string(), zero = (dir / "zero.mp3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  // Taken before the player thread exists, so a thread left behind raises the later count above
  // this value.
  const std::size_t before = thread_count();
  Harness h;
  // Removes the stub that never opens the path. Opening a FIFO for reading normally blocks until a
  // writer appears, so the file type has to be checked first.
  h.options.services.read_tags = {};
  h.queue({file(fifo), file(zero)});
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(ended->error);
  EXPECT_NE(ended->error->find("not a regular file"), std::string::npos) << *ended->error;
  h.thread.join();
  // A joined thread may still be listed for a moment: the kernel wakes the joiner before it
  // takes the task out of /proc.
  for (int i = 0; i < 500 && thread_count() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(h.log().size(), 2u);  // one line for each entry
}

// Repeat one replays an entry only after it has played. In the second block the failure ends the
// list after a single call, without moving on to b.mp3.
TEST(Player, RepeatOneReplaysAWorkingEntryAndNotAFailingOne) {
  {
    Harness h;
    h.queue({file("/x/a.mp3"), file("/x/b.mp3")}, playlist::Repeat::one);
    std::vector<std::uint64_t> played;
    h.options.play = [&](const PlayerContext& ctx, std::uint64_t id, const Item&, double,
                         RingProducer& ring, const std::optional<std::string>&) {
      played.push_back(id);
      // Set inside the third call, so the loop sees the change when that call returns and does not
      // start a fourth.
      if (played.size() == 3) ctx.shared->generation = 2;  // a skip ends the thread
      return push_frames(ring, 10, 0.5f);
    };
    h.start(1);
    h.thread.join();
    EXPECT_EQ(played, (std::vector<std::uint64_t>{1, 1, 1}));
    // Commands sent before the join are still in the channel. A thread stopped by a skip must end
    // without SourceEnded, which stands for a list that ran out.
    while (auto c = h.channel->try_receive())
      EXPECT_FALSE(std::holds_alternative<cmd::SourceEnded>(*c));
  }
  {
    Harness h;
    h.queue({file("/x/a.mp3"), file("/x/b.mp3")}, playlist::Repeat::one);
    int calls = 0;
    h.options.play = [&](const PlayerContext&, std::uint64_t, const Item&, double, RingProducer&,
                         const std::optional<std::string>&) -> Status {
      ++calls;
      return fail("broken");
    };
    h.start(1);
    auto ended = h.until_ended();
    ASSERT_TRUE(ended);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ended->error, "a.mp3: broken");
  }
}

// An entry that plays but yields no audio is a failure, so repeat cannot spin on it.
TEST(Player, SilentEntryCountsAsFailure) {
  // The stub returns success but pushes nothing. With repeat all, a success would bring the only
  // entry round again without end, so a count of 1 shows that it was treated as failed.
  Harness h;
  h.queue({file("/x/a.mp3")}, playlist::Repeat::all);
  int calls = 0;
  h.options.play = [&](const PlayerContext&, std::uint64_t, const Item&, double, RingProducer&,
                       const std::optional<std::string>&) -> Status {
    ++calls;
    return {};
  };
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ended->error, std::string("a.mp3: ") + texts::NO_AUDIO);
}

TEST(Player, EntriesAppendedWhileDrainingPlayOn) {
  Harness h;
  h.queue({file("/x/a.mp3")});
  std::vector<std::uint64_t> played;
  std::vector<double> starts;
  h.options.play = [&](const PlayerContext&, std::uint64_t id, const Item&, double start,
                       RingProducer& ring, const std::optional<std::string>&) {
    played.push_back(id);
    starts.push_back(start);
    // 200 samples are far below the 8820 that a file needs as pre-roll at 44100 Hz, so reaching
    // the threshold cannot be what hands the source over.
    return push_frames(ring, 100, 0.25f);
  };
  // The start position belongs to the first entry alone: starts becomes 30.0 and then 0.0.
  h.start(1, 30.0);
  // The first entry is shorter than the pre-roll: it is handed over at the end of the list.
  auto started = h.next();
  ASSERT_TRUE(started);
  ASSERT_TRUE(std::holds_alternative<cmd::SourceStarted>(*started));
  auto source = std::get<cmd::SourceStarted>(*started).source;
  {
    // Nothing has been popped yet, so the player is still waiting for its 200 samples to be heard.
    // The new entry therefore arrives before the list counts as ended.
    std::lock_guard lock(h.shared->state_lock);
    h.shared->state.queue.insert({file("/x/b.mp3")}, std::nullopt, 1);
  }
  // Drain everything; the thread then ends.
  std::size_t heard = 0;
  std::optional<EngineCommand> ended;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    float buf[256];
    heard += source->pop(buf, 256);
    // The loop stops at the next command of whatever kind, so a second SourceStarted for the
    // appended entry would fail the check below.
    ended = h.channel->try_receive();
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(std::holds_alternative<cmd::SourceEnded>(*ended));
  EXPECT_FALSE(std::get<cmd::SourceEnded>(*ended).error);
  EXPECT_EQ(played, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(starts, (std::vector<double>{30.0, 0.0}));
  // Two entries of 100 stereo frames give 400 samples, all read from the one source.
  EXPECT_EQ(heard, 400u);
}

TEST(Player, StationFailsOverThenReconnects) {
  Harness h;
  const std::string a = "http://a.test/live", b = "http://b.test/live";
  h.queue({station(a)});
  {
    std::lock_guard lock(h.shared->addresses_lock);
    // The address list is filed under the URL in the queue and contains that URL too; b is the one
    // left to try after a has failed.
    h.shared->addresses[a] = StationAddresses{{a, b}, false};
  }
  std::vector<std::string> urls;
  std::vector<std::optional<std::string>> outcome_addresses;
  h.options.play = [&](const PlayerContext&, std::uint64_t, const Item& item, double,
                       RingProducer& ring, const std::optional<std::string>& outcome) -> Status {
    const auto& s = std::get<TrackSource::Stream>(item);
    urls.push_back(s.url);
    outcome_addresses.push_back(outcome);
    if (s.url == a) return fail("the station sent a web page instead of audio");
    // The second call is the first to reach b. It plays 10 frames and returns success, which for a
    // station counts as a drop and starts the reconnects. The three calls after it are refused,
    // which makes the URLs a, b, b, b, b.
    if (urls.size() == 2) {
      return push_frames(ring, 10, 0.1f);  // dropped after playing
    }
    return fail("connection refused");
  };
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, "Radio: connection refused");
  EXPECT_EQ(urls, (std::vector<std::string>{a, b, b, b, b}));
  // This stays the queued URL even while b is being tried, so results are filed under the station
  // and not under the address in use.
  for (const auto& o : outcome_addresses) EXPECT_EQ(o, a);
  // Each reconnect line names the result of the call before it: the played call ended, then tries
  // 1 and 2 were refused. The refusal of try 3 uses up the tries and becomes the final line.
  EXPECT_EQ(h.log(), (std::vector<std::string>{
                         "durav: " + a +
                             " didn't work (the station sent a web page instead of audio); "
                             "trying " +
                             b,
                         "durav dropped (ended); reconnecting, try 1",
                         "durav dropped (connection refused); reconnecting, try 2",
                         "durav dropped (connection refused); reconnecting, try 3",
                         "could not play Radio: connection refused"}));
  std::lock_guard lock(h.shared->outcomes_lock);
  EXPECT_TRUE(h.shared->outcomes.empty());  // a station that played leaves none when it fails
}

TEST(Player, StationWithoutFurtherAddressesGivesUp) {
  Harness h;
  const std::string a = "http://a.test/live";
  h.queue({station(a)});
  // A success without samples from a station that has not played becomes a failure with its own
  // text. It leaves one outcome, with no working address in it.
  h.options.play = [&](const PlayerContext&, std::uint64_t, const Item&, double, RingProducer&,
                       const std::optional<std::string>&) -> Status { return {}; };
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, "Radio: the station sent no audio");
  std::lock_guard lock(h.shared->outcomes_lock);
  ASSERT_EQ(h.shared->outcomes.size(), 1u);
  EXPECT_EQ(h.shared->outcomes[0].url, a);
  EXPECT_EQ(h.shared->outcomes[0].failure, "the station sent no audio");
  EXPECT_FALSE(h.shared->outcomes[0].worked);
}

TEST(Player, SkipWhileWaitingForAddressesStopsQuietly) {
  Harness h;
  const std::string a = "http://a.test/live";
  h.queue({station(a)});
  {
    std::lock_guard lock(h.shared->addresses_lock);
    // A record with an empty list, unlike having no record as in the test above, keeps the player
    // waiting for addresses after the refusal instead of ending the list.
    h.shared->addresses[a] = StationAddresses{{}, false};
  }
  h.options.step = 5ms;
  h.options.play = [&](const PlayerContext&, std::uint64_t, const Item&, double, RingProducer&,
                       const std::optional<std::string>&) -> Status { return fail("refused"); };
  h.start(1);
  // Gives the player time to log the refusal and enter the wait, so the skip arrives during the
  // wait.
  std::this_thread::sleep_for(30ms);
  h.shared->generation = 2;
  h.thread.join();
  // The skipped thread sends nothing, but the log line and the outcome of the refusal, recorded
  // before the skip, remain.
  EXPECT_FALSE(h.channel->try_receive());
  EXPECT_EQ(h.log(), (std::vector<std::string>{"could not play Radio: refused"}));
  std::lock_guard lock(h.shared->outcomes_lock);
  ASSERT_EQ(h.shared->outcomes.size(), 1u);
  EXPECT_EQ(h.shared->outcomes[0].failure, "refused");
}

// The thresholds count samples of both channels: 0.1 s x 44100 x 2 is 8820, and 1.5 s x 44100 x 2
// is 132300. A negative length gives 0 and does not wrap round in the unsigned result.
TEST(ItemPlay, PreRollThresholds) {
  EXPECT_EQ(pre_roll_samples(FILE_PRE_ROLL_SECONDS, 44100), 8820u);
  EXPECT_EQ(pre_roll_samples(STREAM_PRE_ROLL_SECONDS, 44100), 132300u);
  EXPECT_EQ(pre_roll_samples(-1.0f, 44100), 0u);
}

// Two files back to back reach the ring as exactly their concatenation.
TEST(ItemPlay, GaplessFilesAndTimeline) {
  TempDir dir;
  // The files have the output rate of 44100 Hz, so no resampling changes the samples and they can
  // be compared one by one.
  test::write_wav((dir / "a.wav").string(), 30000);
  test::write_wav((dir / "b.wav").string(), 12345);
  Harness h;
  h.queue({file((dir / "a.wav").string()), file((dir / "b.wav").string())});
  h.start(1);
  std::vector<float> heard;
  int started = 0;
  auto ended = h.until_ended(&heard, &started);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->error);
  EXPECT_EQ(started, 1);
  ASSERT_EQ(heard.size(), (30000u + 12345u) * 2);
  // Compares the right channel of the first file and the left channel of the second, so a gap, a
  // lost frame or a shift at the join shows up. Dividing a 16-bit value by 32768 is exact in
  // float, so no tolerance is needed.
  for (std::size_t i = 0; i < 30000; ++i)
    ASSERT_EQ(heard[2 * i + 1], test::pattern(i, 1) / 32768.0f) << i;
  for (std::size_t i = 0; i < 12345; ++i)
    ASSERT_EQ(heard[(30000 + i) * 2], test::pattern(i, 0) / 32768.0f) << i;
  std::lock_guard lock(h.shared->state_lock);
  const auto& tl = h.shared->state.timeline;
  ASSERT_EQ(tl.size(), 2u);
  // Start positions count frames, not samples: the second entry begins at 30000, although 60000
  // samples came before it.
  EXPECT_EQ(tl[0].start_frame, 0u);
  EXPECT_EQ(tl[1].start_frame, 30000u);
  EXPECT_EQ(tl[1].id, 2u);
  EXPECT_EQ(tl[0].detail, "pcm_s16le 44100 Hz (FFmpeg)");
  EXPECT_EQ(tl[0].khz, 44.1);
  EXPECT_EQ(tl[0].source, "a.wav");
  EXPECT_FALSE(tl[0].live);
}

TEST(ItemPlay, StartPositionAndResampling) {
  TempDir dir;
  // One second at half the output rate, so the audio has to pass through resampling.
  test::write_wav((dir / "a.wav").string(), 22050, 2, 22050);
  Harness h;
  h.queue({file((dir / "a.wav").string())});
  h.start(1, 0.5);
  std::vector<float> heard;
  auto ended = h.until_ended(&heard);
  ASSERT_TRUE(ended);
  // Half a second of a one-second file, doubled in rate: ceil(11025 x 2) frames.
  EXPECT_EQ(heard.size(), 22050u * 2);
  std::lock_guard lock(h.shared->state_lock);
  ASSERT_EQ(h.shared->state.timeline.size(), 1u);
  EXPECT_EQ(h.shared->state.timeline[0].start_seconds, 0.5);
  // The rate shown is that of the file, not the 44100 Hz it is converted to.
  EXPECT_EQ(h.shared->state.timeline[0].khz, 22.05);
}

// `complete`: the bytes are a whole on-demand stream (an ended list), not a stream that drops.
class BytesReader final : public ByteReader {
public:
  explicit BytesReader(std::string b, bool complete = false)
      : bytes_(std::move(b)), complete_(complete) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Hands out at most what is left. Once all bytes are gone n is 0, and that empty read marks
    // the end; a call with an empty span would do the same.
    std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, into.data());
    pos_ += n;
    ended_ = n == 0;
    return n;
  }
  // Stays false after the last byte has been handed out, until a further read returns 0. Without
  // complete_ it remains false even then.
  bool finished() const override { return complete_ && ended_; }

private:
  std::string bytes_;
  // Never grows past the size of bytes_, so the subtraction in read() cannot wrap.
  std::size_t pos_ = 0;
  bool complete_;
  bool ended_ = false;
};

// A complete stream ends its entry like a file: the next entry plays, nothing reconnects. A plain
// stream that ends the same way is reconnected.
TEST(ItemPlay, CompleteStreamEndsTheEntry) {
  TempDir dir;
  test::write_wav((dir / "a.wav").string(), 22050);
  test::write_wav((dir / "b.wav").string(), 1000);
  const std::string wav = TempDir::read(dir / "a.wav");
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "plain");
    Harness h;
    h.queue({station("http://a.test/vod.m3u8"), file((dir / "b.wav").string())});
    // The opener counts on the player's side while the test thread reads the value, hence the
    // atomic.
    std::atomic<int> opens{0};
    h.options.services.open_station = [&](const std::string&, const std::string&, TitleRecorder,
                                          OpenBy) -> Result<OpenedStream> {
      // Only the first open delivers audio. A reconnect therefore raises the count but adds no
      // samples.
      if (++opens > 1) return fail("gone");
      return OpenedStream{std::make_unique<BytesReader>(wav, complete), "audio/wav"};
    };
    h.start(1);
    std::vector<float> heard;
    auto ended = h.until_ended(&heard);
    ASSERT_TRUE(ended);
    // The same total holds for both runs: the refused reconnects add nothing, and b.wav plays
    // after the station in either case.
    EXPECT_EQ(heard.size(), (22050u + 1000u) * 2);
    if (complete) {
      EXPECT_FALSE(ended->error);
      EXPECT_EQ(opens, 1);
      EXPECT_TRUE(h.log().empty()) << h.log().front();
    } else {
      // The open that played plus one refused open for each reconnect.
      EXPECT_EQ(opens, 1 + MAX_RECONNECTS);
      ASSERT_FALSE(h.log().empty());
      EXPECT_EQ(h.log().front(), "durav dropped (ended); reconnecting, try 1");
    }
    std::lock_guard lock(h.shared->state_lock);
    // Reconnecting does not start the entry anew, so its id is listed once in both runs.
    EXPECT_EQ(h.shared->state.started_ids, (std::vector<std::uint64_t>{1, 2}));
  }
}

TEST(ItemPlay, StationThroughTheOpener) {
  TempDir dir;
  // Two seconds of audio, more than the 1.5 s of pre-roll that a stream needs at this rate.
  test::write_wav((dir / "a.wav").string(), 88200);
  const std::string wav = TempDir::read(dir / "a.wav");
  const std::string url = "http://a.test/live";
  Harness h;
  h.queue({station(url)});
  std::atomic<int> opens{0};
  h.options.services.open_station = [&](const std::string& address, const std::string& name,
                                        TitleRecorder record, OpenBy) -> Result<OpenedStream> {
    EXPECT_EQ(address, url);
    EXPECT_EQ(name, "Radio");
    if (++opens > 1) return fail("gone");
    {
      // The player must not hold this lock while it opens a station, or the opener would wait here
      // for good.
      std::lock_guard lock(h.shared->state_lock);
      auto& tl = h.shared->state.timeline;
      EXPECT_EQ(tl.size(), 1u);  // the connecting record
      if (!tl.empty()) {
        EXPECT_TRUE(tl[0].live && tl[0].stream == url && tl[0].source == "Radio");
      }
    }
    // The title comes before the first sample, and the last timeline entry must still show it
    // after the reconnects have failed.
    record("Artist - Song");
    return OpenedStream{std::make_unique<BytesReader>(wav), "audio/wav"};
  };
  h.start(1);
  std::vector<float> heard;
  auto ended = h.until_ended(&heard);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, "Radio: gone");
  EXPECT_EQ(heard.size(), 88200u * 2);
  {
    std::lock_guard lock(h.shared->outcomes_lock);
    ASSERT_GE(h.shared->outcomes.size(), 1u);
    // A station that played leaves an outcome with an empty failure and the address that worked,
    // even though its entry ends in an error later.
    EXPECT_EQ(h.shared->outcomes[0].url, url);
    EXPECT_EQ(h.shared->outcomes[0].failure, "");
    EXPECT_EQ(h.shared->outcomes[0].worked, url);
  }
  std::lock_guard lock(h.shared->state_lock);
  ASSERT_FALSE(h.shared->state.timeline.empty());
  EXPECT_EQ(h.shared->state.timeline.back().title, "Artist - Song");
}

// One byte every few milliseconds: never a stall, never enough to start.
class DribbleReader final : public ByteReader {
public:
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Each read succeeds after at least 2 ms, so 300 ms bring at most about 150 bytes. The buffer
    // passed in must have room for one byte.
    std::this_thread::sleep_for(2ms);
    into[0] = 0;
    return std::size_t{1};
  }
};

TEST(ItemPlay, StationThatNeverStartsFailsOverAfterTheStartTimeOut) {
  const std::string a = "http://a.test/live", b = "http://b.test/live";
  Harness h;
  h.queue({station(a)});
  {
    std::lock_guard lock(h.shared->addresses_lock);
    h.shared->addresses[a] = StationAddresses{{a, b}, false};
  }
  h.options.services.station_start = 300ms;
  std::vector<std::string> opened;
  h.options.services.open_station = [&](const std::string& address, const std::string&,
                                        TitleRecorder, OpenBy) -> Result<OpenedStream> {
    opened.push_back(address);
    return OpenedStream{std::make_unique<DribbleReader>(), "audio/mpeg"};
  };
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, std::string("Radio: ") + texts::NOT_STARTED);
  // Running out of start time counts as a failure of the address, so the player goes on from a to
  // b before it gives up.
  EXPECT_EQ(opened, (std::vector<std::string>{a, b}));
  std::lock_guard lock(h.shared->outcomes_lock);
  // Two addresses failed, but the station as a whole leaves a single outcome.
  ASSERT_EQ(h.shared->outcomes.size(), 1u);
  EXPECT_EQ(h.shared->outcomes[0].failure, texts::NOT_STARTED);
}

// The real opener against a station whose head arrives a byte at a time: the start deadline
// ends the open itself, raw retry included.
TEST(ItemPlay, TricklingStationEndsInTheStartTimeOut) {
  test::Trickle trickle;
  // No line end follows the status line, so the head stays incomplete however long the opener
  // reads.
  trickle.text = "ICY 200 OK\r\n" + std::string(4000, 'x');
  // The handler refers to trickle, which is declared first and so outlives the server.
  test::LocalServer server([&](test::Connection& c) { trickle.serve(c); });
  const std::string url = server.url("/live");
  Harness h;
  h.queue({station(url)});
  h.options.services.station_start = 2500ms;
  h.options.services.open_station = [](const std::string& address, const std::string& name,
                                       TitleRecorder record,
                                       OpenBy open_by) -> Result<OpenedStream> {
    durav::stream::StreamOptions config;
    config.connect = 1000ms;
    config.read = 500ms;
    // Bytes keep arriving, so the limit on a single read does not end the open. The deadline
    // handed in by the player limits the open as a whole.
    config.open_by = open_by;
    auto opened = durav::stream::open_station_stream(address, {name, std::move(record)}, config);
    if (!opened) return std::move(opened).take_error();
    return OpenedStream{std::move(opened->reader), opened->content_type};
  };
  h.start(1);
  auto ended = h.until_ended();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error, std::string("Radio: ") + texts::NOT_STARTED);
  // Waits up to 3 seconds for the server side to notice both closed connections, the first request
  // and the raw retry.
  for (int i = 0; i < 300 && trickle.left_by_peer < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(trickle.left_by_peer.load(), 2);
}

TEST(ItemPlay, StaleTitlesAreDropped) {
  EngineShared shared;
  shared.generation = 5;
  TimelineEntry e;
  e.id = 3;
  shared.state.timeline.push_back(e);
  // A title is stored only if both its generation and its entry id fit. The first call has the old
  // generation 4, the second the id 9, which is not in the timeline; only generation 5 with id 3
  // gets through.
  record_stream_title(shared, 4, "old", 3);
  record_stream_title(shared, 5, "other entry", 9);
  EXPECT_EQ(shared.state.timeline[0].title, "");
  record_stream_title(shared, 5, "new", 3);
  EXPECT_EQ(shared.state.timeline[0].title, "new");
}

}  // namespace
}  // namespace vd::audio
