#include "audio/tap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "audio/engine_events.h"
#include "audio/position_watch.h"
#include "engine_rig.h"
#include "support/fake_app.h"

namespace vd::audio {
namespace {

double read_le_double(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= std::uint64_t{bytes[at + i]} << (8 * i);
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

TEST(Tap, SampleBytes) {
  const std::pair<float, int> cases[] = {{0.0f, 128}, {1.0f, 255}, {-1.0f, 1}, {1.5f, 255},
                                         {-1.5f, 1},  {0.5f, 191}, {NAN, 128}};
  for (auto [s, b] : cases) EXPECT_EQ(pcm_sample_byte(s), b) << s;
}

TEST(Tap, FrameLayoutAndLatencyCap) {
  PcmHistory history;
  history.push(1.0f, -1.0f);
  auto frame = build_pcm_frame(history, 1000.5, 7'000'000);
  ASSERT_EQ(frame.size(), 2064u);
  EXPECT_EQ(read_le_double(frame, 0), 6000.5);
  EXPECT_EQ(read_le_double(frame, 8), 1000.5);
  EXPECT_EQ(frame[16], 128);         // oldest is still silence
  EXPECT_EQ(frame[16 + 1023], 255);  // newest left
  EXPECT_EQ(frame[1040 + 1023], 1);  // newest right
  frame = build_pcm_frame(history, 10.0, 23'220);
  EXPECT_DOUBLE_EQ(read_le_double(frame, 0), 33.22);
  // The frame's bytes are pcm_sample_byte's, out-of-range and NaN samples included.
  const float odd[] = {NAN, 1.5f, -1.5f, 0.5f, -0.999f, 0.0039f};
  for (float s : odd) history.push(s, -s);
  frame = build_pcm_frame(history, 10.0, 0);
  for (std::size_t i = 0; i < std::size(odd); ++i) {
    EXPECT_EQ(frame[16 + 1024 - std::size(odd) + i], pcm_sample_byte(odd[i])) << odd[i];
    EXPECT_EQ(frame[1040 + 1024 - std::size(odd) + i], pcm_sample_byte(-odd[i])) << odd[i];
  }
}

TEST(Tap, BlocksKeepTheNewestFramesInOrder) {
  // Runs that wrap, fill exactly and overflow the history give what frame-by-frame pushes give,
  // and so does a pass draining a ring holding more than a history.
  PcmHistory blocks, frames;
  float t = 0;
  for (std::size_t count : {0u, 1u, 700u, 1023u, 1024u, 1500u, 5u, 3000u}) {
    std::vector<float> lr(2 * count);
    for (auto& s : lr) s = std::sin(t += 0.37f);
    blocks.push_block(lr.data(), count);
    for (std::size_t i = 0; i < count; ++i) frames.push(lr[2 * i], lr[2 * i + 1]);
    for (std::size_t i = 0; i < PCM_HISTORY_FRAMES; ++i) ASSERT_EQ(blocks.at(i), frames.at(i));
    EXPECT_EQ(build_pcm_frame(blocks, 1.0, 0), build_pcm_frame(frames, 1.0, 0));
  }
  auto ring = make_tap_ring();
  for (std::size_t i = 0; i < 2500; ++i) {
    const float pair[2] = {static_cast<float>(i) / 2500, -static_cast<float>(i) / 2500};
    ring->push(pair, 2);
    frames.push(pair[0], pair[1]);
  }
  OutputControls controls;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  tap_pass(*ring, blocks, controls, subscribers, asleep, 1.0);
  EXPECT_EQ(ring->read_available(), 0u);
  for (std::size_t i = 0; i < PCM_HISTORY_FRAMES; ++i) ASSERT_EQ(blocks.at(i), frames.at(i));
  const auto left = pcm_to_bytes(blocks, 0), right = pcm_to_bytes(blocks, 1);
  EXPECT_EQ(left[1023], pcm_sample_byte(2499.0f / 2500));
  EXPECT_EQ(right[0], pcm_sample_byte(-1476.0f / 2500));
}

TEST(Tap, PassDrainsAndSendsOnlyToListeners) {
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  auto ok = std::make_shared<test::FakeChannel>();
  auto gone = std::make_shared<test::FakeChannel>();
  gone->close();

  tap_pass(*ring, history, controls, subscribers, asleep, 5.0);  // nobody listens
  subscribers.subscribe("main", ok);
  subscribers.subscribe("visualizer", gone);
  tap_pass(*ring, history, controls, subscribers, asleep, 5.0);
  auto frames = ok->take();
  ASSERT_EQ(frames.size(), 1u);
  for (std::size_t i = 16; i < 2064; ++i) ASSERT_EQ(frames[0][i], 128);
  EXPECT_EQ(subscribers.list.size(), 1u);  // the failed one is dropped

  for (float s : {0.5f, 0.5f, -0.5f, 1.0f}) ring->push(s);
  asleep = true;
  tap_pass(*ring, history, controls, subscribers, asleep, 6.0);
  EXPECT_TRUE(ok->take().empty());
  asleep = false;
  tap_pass(*ring, history, controls, subscribers, asleep, 7.0);
  frames = ok->take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][16 + 1022], 191);
  EXPECT_EQ(frames[0][16 + 1023], 64);
  EXPECT_EQ(frames[0][1040 + 1023], 255);
}

TEST(Tap, PassSettlesOnceEveryListenerHoldsTheHistory) {
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  auto main = std::make_shared<test::FakeChannel>();
  EXPECT_TRUE(tap_pass(*ring, history, controls, subscribers, asleep, 1.0));  // nobody listens
  subscribers.subscribe("main", main);
  EXPECT_FALSE(tap_pass(*ring, history, controls, subscribers, asleep, 2.0));  // a first frame
  EXPECT_TRUE(tap_pass(*ring, history, controls, subscribers, asleep, 3.0));
  for (float s : {0.5f, 0.5f}) ring->push(s);
  EXPECT_FALSE(tap_pass(*ring, history, controls, subscribers, asleep, 4.0));  // new samples
  EXPECT_TRUE(tap_pass(*ring, history, controls, subscribers, asleep, 5.0));
  EXPECT_EQ(main->take().size(), 4u);
  // A window taking batches: settled only once its frames have gone.
  auto vis = std::make_shared<test::FakeChannel>();
  subscribers.subscribe("visualizer", vis, true);
  controls.latency_us = 200000;
  for (float s : {0.25f, 0.25f}) ring->push(s);
  EXPECT_FALSE(tap_pass(*ring, history, controls, subscribers, asleep, 6.0));
  EXPECT_FALSE(tap_pass(*ring, history, controls, subscribers, asleep, 7.0));
  bool settled = false;
  for (double t = 8.0; t < 8.0 + PCM_STILL_MS + 30 && !settled; t += 15)
    settled = tap_pass(*ring, history, controls, subscribers, asleep, t);
  EXPECT_TRUE(settled);
  EXPECT_FALSE(vis->take().empty());
}

TEST(Tap, StillSamplesAreSentOnlyEveryQuietPeriod) {
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  auto main = std::make_shared<test::FakeChannel>();
  subscribers.subscribe("main", main);
  auto sent_at = [&](double now) {
    tap_pass(*ring, history, controls, subscribers, asleep, now);
    return main->take().size();
  };
  // Every pass sends while the samples have been the same for less than the still time.
  double t = 1000;
  for (; t < 1000 + PCM_STILL_MS; t += 15) EXPECT_EQ(sent_at(t), 1u) << t;
  // Then only every quiet period.
  EXPECT_EQ(sent_at(t), 0u);
  EXPECT_EQ(sent_at(t - 15 + PCM_QUIET_PERIOD_MS - 1), 0u);
  EXPECT_EQ(sent_at(t - 15 + PCM_QUIET_PERIOD_MS), 1u);
  t += PCM_QUIET_PERIOD_MS;
  for (float s : {0.0f, 0.0f}) ring->push(s);  // silence after silence: still the same
  EXPECT_EQ(sent_at(t + 5), 0u);
  for (float s : {0.5f, 0.5f}) ring->push(s);
  EXPECT_EQ(sent_at(t + 15), 1u);  // new samples go at once, and so do the next passes
  EXPECT_EQ(sent_at(t + 30), 1u);
  for (float s : {0.5f, 0.5f}) ring->push(s);  // the same value, one place on: a new picture
  EXPECT_EQ(sent_at(t + 200), 1u);
  EXPECT_EQ(sent_at(t + 200 + PCM_STILL_MS), 0u);
  // A second window subscribing gets its frame at the next pass, and so does the first.
  auto vis = std::make_shared<test::FakeChannel>();
  subscribers.subscribe("visualizer", vis);
  EXPECT_EQ(sent_at(t + 215 + PCM_STILL_MS), 1u);
  EXPECT_EQ(vis->take().size(), 1u);
  // A clock stepped back does not hold frames back.
  EXPECT_EQ(sent_at(10), 1u);
  EXPECT_EQ(sent_at(25), 1u);
}

TEST(Tap, BatchFramesFollowTheLatency) {
  // The oldest frame of a message waits at most the latency less the delivery margin.
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 1},      {10'000, 1}, {19'999, 1},  {20'000, 2},           {21'333, 2},
      {23'220, 2}, {35'000, 3}, {500'000, 3}, {~std::uint64_t{0}, 3}};
  for (auto [latency, frames] : cases) EXPECT_EQ(pcm_batch_frames(latency), frames) << latency;
}

TEST(Tap, FramesGoSeveralToAMessage) {
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  controls.latency_us = 100'000;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  auto main = std::make_shared<test::FakeChannel>();
  auto vis = std::make_shared<test::FakeChannel>();
  subscribers.subscribe("main", main, true);
  double t = 1000;
  auto pass = [&](float s) {
    ring->push(s);
    ring->push(-s);
    tap_pass(*ring, history, controls, subscribers, asleep, t);
    t += 15;
  };
  // A new subscriber gets a frame at once; then the frames of three passes go together, each
  // whole with its own times and samples. A subscriber without batches gets each frame at once.
  pass(0.1f);
  ASSERT_EQ(main->take().size(), 1u);
  subscribers.subscribe("visualizer", vis);
  pass(0.2f);
  ASSERT_EQ(main->take().size(), 1u);
  ASSERT_EQ(vis->take().size(), 1u);
  const float samples[] = {0.3f, 0.4f, 0.5f};
  for (float s : samples) {
    EXPECT_TRUE(main->take().empty());
    pass(s);
    auto singles = vis->take();
    ASSERT_EQ(singles.size(), 1u);
    ASSERT_EQ(singles[0].size(), PCM_FRAME_BYTES);
    EXPECT_EQ(singles[0][16 + 1023], pcm_sample_byte(s));
  }
  auto batched = main->take();
  ASSERT_EQ(batched.size(), 1u);
  ASSERT_EQ(batched[0].size(), 3 * PCM_FRAME_BYTES);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t at = i * PCM_FRAME_BYTES;
    const double sent = 1030 + 15.0 * static_cast<double>(i);
    EXPECT_EQ(read_le_double(batched[0], at + 8), sent);
    EXPECT_EQ(read_le_double(batched[0], at), sent + 100);
    EXPECT_EQ(batched[0][at + 16 + 1023], pcm_sample_byte(samples[i]));
    EXPECT_EQ(batched[0][at + 1040 + 1023], pcm_sample_byte(-samples[i]));
  }
  subscribers.remove("visualizer");
  // The sound stops: what waits goes once the samples are still, and nothing is lost.
  pass(0.6f);
  auto quiet_pass = [&] {
    tap_pass(*ring, history, controls, subscribers, asleep, t);
    t += 15;
  };
  std::size_t frames = 0;
  for (int i = 0; i < 12; ++i) {
    quiet_pass();
    for (auto& m : main->take()) frames += m.size() / PCM_FRAME_BYTES;
  }
  EXPECT_EQ(frames, 1u + 6u);  // the 0.6 frame and the passes within the still time
  for (int i = 0; i < 3; ++i) quiet_pass();
  EXPECT_TRUE(main->take().empty());
  // Asleep, or nobody left: queued frames are dropped, not sent later.
  pass(0.7f);
  asleep = true;
  pass(0.8f);
  asleep = false;
  pass(0.9f);
  pass(0.1f);
  EXPECT_TRUE(main->take().empty());
  pass(0.2f);
  auto messages = main->take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].size(), 3 * PCM_FRAME_BYTES);
  EXPECT_EQ(messages[0][16 + 1023], pcm_sample_byte(0.9f));
}

TEST(Tap, UnsubscribeRemovesOnlyThatChannel) {
  PcmSubscribers subscribers;
  auto old_main = std::make_shared<test::FakeChannel>();
  auto main = std::make_shared<test::FakeChannel>();
  auto vis = std::make_shared<test::FakeChannel>();
  subscribers.subscribe("main", old_main);
  subscribers.subscribe("main", main);
  subscribers.subscribe("visualizer", vis);
  subscribers.unsubscribe("main", old_main);  // a late unsubscribe of a replaced channel
  subscribers.unsubscribe("visualizer", main);
  ASSERT_EQ(subscribers.list.size(), 2u);
  subscribers.unsubscribe("main", main);
  ASSERT_EQ(subscribers.list.size(), 1u);
  EXPECT_EQ(subscribers.list[0].second, vis);
}

TEST(EngineEventsThread, EmitsOnlyWhenTheTextChanges) {
  test::EngineRig rig;
  test::FakeApp app;
  int hook_calls = 0;
  EngineEvents events(
      app, rig.engine,
      [&](shell::App&, const Engine&, const EngineSnapshot&, OutcomeHookMemory&) { ++hook_calls; });
  EXPECT_TRUE(events.pass());
  EXPECT_FALSE(events.pass());
  rig.engine.set_volume(0.2f);
  rig.engine.set_volume(0.3f);
  EXPECT_TRUE(events.pass());
  EXPECT_FALSE(events.pass());
  auto sent = app.events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "engine");
  EXPECT_EQ(sent[1].second["volume"].dump(), "0.3");
  EXPECT_EQ(hook_calls, 4);
  // Back to the first state, and on: each change is told once, the hook runs on every pass.
  rig.engine.set_volume(static_cast<float>(sent[0].second["volume"].get<double>()));
  EXPECT_TRUE(events.pass());
  EXPECT_FALSE(events.pass());
  rig.engine.set_volume(0.3f);
  EXPECT_TRUE(events.pass());
  sent = app.events();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].second.dump(), sent[0].second.dump());
  EXPECT_EQ(sent[3].second["volume"].dump(), "0.3");
  EXPECT_EQ(hook_calls, 7);
}

// A file playing, seen by the engine-events thread's state with a position watch.
struct WatchedPlay {
  test::EngineRig rig;
  test::FakeApp app;
  std::shared_ptr<PositionWatch> watch = std::make_shared<PositionWatch>();
  EngineEvents events{app, rig.engine, {}};

  WatchedPlay() {
    app.states().manage(watch);
    rig.handle(cmd::LoadQueue{{test::file_track("a", 200)}, 0});
    rig.handle(cmd::PlayId{rig.id_at(0)});
    rig.source_started(test::file_track("a", 200));
    rig.shared->output->source_generation = rig.shared->generation.load();
  }
  // One pass with the output at `seconds`; true when it emitted.
  bool at(double seconds) {
    rig.shared->output->frames_played =
        static_cast<std::uint64_t>(seconds * rig.shared->rate.load());
    return events.pass();
  }
};

TEST(EngineEventsThread, AMovedPositionGoesWhenAShownWindowShowsIt) {
  WatchedPlay play;
  auto& [rig, app, watch, events] = play;
  const auto at = [&](double seconds) { return play.at(seconds); };
  EXPECT_TRUE(at(0.0));
  // No window shows the position: it moves on untold, while other changes still go.
  EXPECT_FALSE(at(3.7));
  rig.engine.set_volume(0.2f);
  EXPECT_TRUE(at(3.8));
  // A clock of whole seconds and a bar of 0.5 s steps rounded to the nearest.
  watch->set("main", {{1.0, 0.0}, {0.5, 0.25}});
  EXPECT_TRUE(at(3.9));  // what the windows show changed: the position now, once
  const struct {
    double seconds;
    bool sent;
  } moves[] = {{3.95, false}, {4.1, true},  {4.2, false}, {4.3, true},
               {4.7, false},  {4.76, true}, {2.0, true},  {2.1, false}};
  for (const auto& m : moves) EXPECT_EQ(at(m.seconds), m.sent) << m.seconds;
  // A grid of a window that is not shown counts for nothing.
  watch->set("main", {});
  watch->set("playlist", {{1.0, 0.0}});
  app.hidden = {"playlist"};
  EXPECT_FALSE(at(5.0));
  app.hidden.clear();
  EXPECT_TRUE(at(5.1));  // shown again: told the position now
  EXPECT_FALSE(at(5.5));
  EXPECT_TRUE(at(6.0));
  const auto sent = app.events();
  EXPECT_EQ(sent.back().second["seconds"].get<double>(), 6.0);
}

TEST(EngineEventsThread, AMovedPositionGoesOnlyToTheWindowsThatShowIt) {
  WatchedPlay play;
  auto& [rig, app, watch, events] = play;
  const auto at = [&](double seconds) { return play.at(seconds); };
  // The player's clock turns every second, the playlist's bar every 4 s; the stations and the
  // library show no position.
  watch->set("main", {{1.0, 0.0}});
  watch->set("playlist", {{4.0, 0.0}});
  ASSERT_TRUE(at(0.5));
  ASSERT_TRUE(at(1.1));
  ASSERT_TRUE(at(4.2));
  app.hidden = {"playlist"};
  ASSERT_TRUE(at(8.3));  // what is shown changed: every window hears it
  ASSERT_TRUE(at(12.4));
  rig.engine.set_volume(0.2f);
  ASSERT_TRUE(at(12.5));  // not the position alone: to every window
  EXPECT_EQ(app.receivers(),
            (std::vector<std::string>{"", "main", "main", "playlist", "", "main", ""}));
}

}  // namespace
}  // namespace vd::audio
