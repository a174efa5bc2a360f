// Engine::snapshot plus its JSON text, as the engine-events thread does ten times a second,
// against a plain copy of a text of the same length as the floor.

#include <benchmark/benchmark.h>

#include "audio/engine.h"

namespace {

using namespace vd::audio;

// Times the engine's snapshot and its text on a prepared engine: 500 queued tracks, one of them on
// the timeline, and a playing status. The state is written directly, without playing anything.
// BM_SnapshotAndText less BM_SnapshotOnly gives the cost of the text.
Engine make_engine() {
  auto channel = std::make_shared<CommandChannel>();
  auto shared = std::make_shared<EngineShared>();
  Engine engine(EngineSender(channel), shared);
  engine.set_volume(0.7f);
  // Held for the writes to shared->state below. The guard is declared after shared, so it unlocks
  // before that pointer is let go.
  std::lock_guard g(shared->state_lock);
  std::vector<vd::playlist::Track> tracks;
  for (int i = 0; i < 500; ++i) {
    auto t = vd::playlist::track_from_path("/music/album/track " + std::to_string(i) + ".flac");
    t.artist = "Artist";
    t.duration = 240.5;
    tracks.push_back(std::move(t));
  }
  shared->state.queue.replace(std::move(tracks), 0);
  TimelineEntry e;
  // The id is read from the queue, so replace must come first; index 250 is "track 250", matching
  // the path below.
  e.id = shared->state.queue.entries()[250].id;
  e.detail = "FLAC 44.1 kHz 16 bit stereo";
  e.path = "/music/album/track 250.flac";
  e.khz = 44.1;
  shared->state.timeline.push_back(e);
  shared->state.status = PlayState::playing;
  shared->state.device = "Built-in Audio (48000 Hz)";
  return engine;
}

void BM_SnapshotAndText(benchmark::State& st) {
  Engine engine = make_engine();
  for (auto _ : st) {
    auto text = snapshot_text(engine.snapshot());
    benchmark::DoNotOptimize(text.data());
  }
}

void BM_SnapshotOnly(benchmark::State& st) {
  Engine engine = make_engine();
  for (auto _ : st) {
    auto snap = engine.snapshot();
    benchmark::DoNotOptimize(&snap);
  }
}

void BM_PlainTextCopy(benchmark::State& st) {
  // Made once, outside the loop, which then times only allocating, copying and freeing.
  const std::string text = snapshot_text(make_engine().snapshot());
  for (auto _ : st) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_PlainTextCopy);
BENCHMARK(BM_SnapshotOnly);
BENCHMARK(BM_SnapshotAndText);

}  // namespace

BENCHMARK_MAIN();
