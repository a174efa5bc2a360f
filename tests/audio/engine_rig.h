/*
 * Test code calls the loop directly, so each command is finished when handle returns and no thread
 * or sleep is needed. A command that starts playback leaves a PlayerContext in players, and
 * source_started then plays the player's part by writing the timeline record and reporting back.
 * The engine handle, the loop and the tests share one state, read under its lock.
 */
#pragma once
// An engine loop driven by hand with a fake output and a player factory that only records.

#include <vector>

#include "audio/engine.h"
#include "audio/engine_loop.h"
#include "fake_backend.h"

namespace vd::test {

inline playlist::Track file_track(const std::string& name, double seconds) {
  auto t = playlist::track_from_path("/music/" + name + ".mp3");
  t.title = name;
  t.artist = "Artist";
  t.duration = seconds;
  return t;
}

inline playlist::Track station_track(const std::string& name) {
  return playlist::track_from_url(name, "http://127.0.0.1:9/" + name);
}

// The loop's callback captures this, so a rig must stay where it was built. Members are
// initialized in order, which is why the shared parts and players stand above the loop.
struct EngineRig {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<audio::CommandChannel> channel = std::make_shared<audio::CommandChannel>();
  std::shared_ptr<audio::EngineShared> shared = std::make_shared<audio::EngineShared>();
  std::vector<audio::PlayerContext> players;
  audio::Engine engine{audio::EngineSender(channel), shared};
  audio::EngineLoop loop{shared, channel,
                         [this](audio::PlayerContext c) { players.push_back(std::move(c)); },
                         backend, audio::make_tap_ring()};

  explicit EngineRig(bool open = true) {
    engine.set_volume(0.7f);
    if (open) loop.open();
  }

  void handle(audio::EngineCommand c) { loop.handle(std::move(c)); }

  std::uint64_t id_at(std::size_t index) {
    std::lock_guard g(shared->state_lock);
    return shared->state.queue.entries().at(index).id;
  }
  audio::PlayState status() {
    std::lock_guard g(shared->state_lock);
    return shared->state.status;
  }

  // What the player thread does once audio is buffered: a timeline record, then SourceStarted.
  void source_started(const playlist::Track& track, std::uint64_t start_frame = 0) {
    // Needs at least one recorded player. Its generation goes into the report, since the loop
    // drops reports from an older one.
    const auto& p = players.back();
    {
      std::lock_guard g(shared->state_lock);
      audio::TimelineEntry e;
      e.id = p.id;
      e.start_frame = start_frame;
      e.start_seconds = p.seconds;
      e.live = track.is_stream();
      e.duration = track.duration;
      e.source = track.is_stream() ? track.title : track.artist + " - " + track.title;
      if (e.live) {
        e.stream = track.location();
      } else {
        e.path = track.location();
      }
      e.khz = 44.1;
      shared->state.timeline.push_back(e);
      shared->state.started_ids.push_back(p.id);
    }
    auto [writer, reader] = audio::make_sample_ring(64);
    // Keeps the writing half alive after return; the next call replaces it.
    keep = std::move(writer);
    handle(audio::cmd::SourceStarted{p.generation, reader});
  }

  audio::SampleWriter keep;
};

}  // namespace vd::test
