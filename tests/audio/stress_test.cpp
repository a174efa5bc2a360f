// Many threads at once on one engine: the output pumped with random buffer sizes, players that
// starve the ring, commands, setters and snapshots. Checks that nothing races or breaks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "audio/engine.h"
#include "fake_backend.h"

namespace vd::audio {
namespace {

TEST(EngineStress, ThreadsTogether) {
  auto backend = std::make_shared<test::FakeBackend>();
  // Shared with the engine thread, which outlives the test.
  struct Players {
    // Ends the player, pump and setter loops alike. The lock guards only the thread list.
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::thread> threads;
  };
  auto shared_players = std::make_shared<Players>();
  auto& stop = shared_players->stop;

  // Takes the place of starting a real player: each call adds a thread that feeds a constant
  // signal for one generation. It holds Players by shared_ptr, so a late call still finds it
  // alive.
  auto factory = [shared_players](PlayerContext ctx) {
    std::lock_guard g(shared_players->lock);
    // Checked under the lock, which closes the gap at shutdown: a call either adds its thread
    // before the final swap, and it is joined, or comes later and sees stop.
    if (shared_players->stop) return;
    shared_players->threads.emplace_back([shared_players, ctx = std::move(ctx)] {
      auto& stop = shared_players->stop;
      // Room for 5 s of stereo, far more than the 200 * 256 = 51200 samples a player can write, so
      // the ring cannot fill up.
      auto [writer, reader] = make_sample_ring(ctx.rate * 10);
      {
        std::lock_guard g(ctx.shared->state_lock);
        // Checked again under state_lock, so a player already replaced adds no timeline entry for
        // a track no longer wanted.
        if (ctx.shared->generation.load() != ctx.generation) return;
        TimelineEntry e;
        e.id = ctx.id;
        e.start_seconds = ctx.seconds;
        ctx.shared->state.timeline.push_back(e);
        ctx.shared->state.started_ids.push_back(ctx.id);
      }
      ctx.sender.send(cmd::SourceStarted{ctx.generation, reader});
      std::vector<float> chunk(256, 0.25f);
      int rounds = 0;
      // A writer slower than the output: underruns on purpose.
      while (!stop && ctx.shared->generation.load() == ctx.generation && rounds++ < 200) {
        writer.push(chunk);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      // Reports an end only if all 200 rounds ran; a player stopped or superseded leaves silently.
      if (!stop && ctx.shared->generation.load() == ctx.generation)
        ctx.sender.send(cmd::SourceEnded{ctx.generation, std::nullopt});
    });
  };

  auto tap = make_tap_ring();
  Engine engine = Engine::create(EngineOptions{backend, factory, tap});
  std::vector<playlist::Track> tracks;
  for (int i = 0; i < 5; ++i)
    tracks.push_back(playlist::track_from_path("/m/" + std::to_string(i) + ".mp3"));
  engine.send(cmd::PlayTracks{tracks, 0});

  std::atomic<bool> bad_sample{false};
  std::thread pump([&] {
    // Fixed seeds repeat each thread's choices from run to run; only the interleaving varies.
    std::mt19937 rng(1);
    while (!stop) {
      // 1 to 900 frames, never an empty buffer.
      auto out = backend->pump(1 + rng() % 900, BufferTiming{0, 10000});
      for (float s : out) {
        // Volume, balance and equalizer change all the while, with bands up to 11, yet no sample
        // may leave -1 to 1. The flag is only ever set, so one bad sample fails the test.
        if (!std::isfinite(s) || std::fabs(s) > 1.0f) bad_sample = true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::thread commands([&] {
    std::mt19937 rng(2);
    for (int i = 0; i < 400 && !stop; ++i) {
      switch (rng() % 8) {
        case 0:
          engine.send(cmd::Play{});
          break;
        case 1:
          engine.send(cmd::PauseToggle{});
          break;
        case 2:
          // Gives -1, 0 or 1. The cast comes before the subtraction because rng() is unsigned and
          // 0 - 1 would wrap.
          engine.send(cmd::Skip{static_cast<std::int32_t>(rng() % 3) - 1});
          break;
        case 3:
          engine.send(cmd::Seek{static_cast<double>(rng() % 100)});
          break;
        case 4:
          engine.append_tracks({playlist::track_from_path("/m/x.mp3")});
          break;
        case 5:
          engine.set_order(rng() % 2, playlist::Repeat::all);
          break;
        case 6:
          engine.send(cmd::OutputLost{});
          break;
        default:
          engine.send(cmd::Stop{});
          break;
      }
      if (rng() % 50 == 0) {
        // Changes channel count and rate about once in 50 rounds, so the device can differ from
        // the one the stream was opened with.
        backend->set_device(DeviceInfo{"Fake", static_cast<std::uint16_t>(1 + rng() % 4),
                                       rng() % 2 ? 44100u : 48000u, "f32"});
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread setters([&] {
    std::mt19937 rng(3);
    while (!stop) {
      engine.set_volume(static_cast<float>(rng() % 100) / 100.0f);
      engine.set_balance(static_cast<float>(rng() % 200) / 100.0f - 1.0f);
      EqSettings eq;
      eq.on = rng() % 2;
      eq.bands[rng() % EQ_BANDS] = static_cast<float>(rng() % 24) - 12.0f;
      engine.set_eq(eq);
      (void)snapshot_text(engine.snapshot());
      float s = 0;
      // Empties the tap so that the output keeps finding room; this thread is its only reader.
      while (tap->pop(s)) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  // This thread ends by itself after 400 rounds; the pump and setters run on until stop is set, so
  // the engine stays under load while it catches up.
  commands.join();
  // Let the engine catch up: a snapshot sees the final queue once every command is handled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Sending does not wait for handling, so version 0 means that no queue change has landed yet.
  // The deadline turns a stuck engine into a failed check below instead of a hang.
  while (engine.queue_version() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  engine.send(cmd::Stop{});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  pump.join();
  setters.join();
  std::vector<std::thread> threads;
  {
    // Swapped out under the lock but joined after it is released, so the engine thread is not
    // blocked in the factory while players finish.
    std::lock_guard g(shared_players->lock);
    threads.swap(shared_players->threads);
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad_sample.load());
  EXPECT_GT(engine.queue_version(), 0u);
  const auto text = snapshot_text(engine.snapshot());
  EXPECT_EQ(text.front(), '{');
}

}  // namespace
}  // namespace vd::audio
