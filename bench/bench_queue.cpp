// What a big queue costs under the engine's state lock: a batch of 100 details at 500 and at
// 50,000 entries (the ratio should stay near 1), the copy a read-out takes under the lock
// against the rows it then writes without it, and a whole queue added, and cleared.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "audio/engine.h"

namespace {

using namespace vd;

std::string path_of(std::size_t i) {
  return "/music/Album " + std::to_string(i / 12) + "/Track " + std::to_string(i) + ".flac";
}

std::vector<playlist::Track> tracks(std::size_t n) {
  std::vector<playlist::Track> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(playlist::track_from_path(path_of(i)));
  return out;
}

audio::Engine engine_with(std::size_t n) {
  audio::Engine engine(audio::EngineSender(std::make_shared<audio::CommandChannel>()),
                       std::make_shared<audio::EngineShared>());
  engine.shared()->state.queue.insert(tracks(n), std::nullopt, 0);
  return engine;
}

void BM_UpdateBatch(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  playlist::Queue queue;
  queue.insert(tracks(n), std::nullopt, 0);
  std::vector<std::map<std::string, playlist::TrackUpdate>> batches(5);
  for (std::size_t b = 0; b < batches.size(); ++b)
    for (std::size_t i = 0; i < 100; ++i) batches[b][path_of(b * n / 5 + i)] = {"T", "A", 240.5};
  std::size_t next = 0;
  for (auto _ : st) queue.update_track(batches[next++ % batches.size()]);
}

void BM_ReadOutCopy(benchmark::State& st) {
  auto engine = engine_with(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    auto entries = engine.queue_entries();
    benchmark::DoNotOptimize(entries.data());
  }
}

void BM_ReadOutRows(benchmark::State& st) {
  auto engine = engine_with(static_cast<std::size_t>(st.range(0)));
  for (auto _ : st) {
    auto text = engine.queue_tracks();
    benchmark::DoNotOptimize(text.data());
  }
}

// The tracks are made before the lock is taken, as queue_add does.
void BM_Add(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    playlist::Queue queue;
    playlist::NewTracks made(tracks(n));
    st.ResumeTiming();
    queue.insert(std::move(made), std::nullopt, 0);
    st.PauseTiming();
    queue = {};
    st.ResumeTiming();
  }
}

void BM_Clear(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    playlist::Queue queue;
    queue.insert(tracks(n), std::nullopt, 0);
    st.ResumeTiming();
    queue.clear({});
    st.PauseTiming();
    queue = {};
    st.ResumeTiming();
  }
}

// A queue of n entries and n removed ones replaced by n new ones; what it drops is let go of
// after the lock, as the engine does.
void BM_Replace(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  for (auto _ : st) {
    st.PauseTiming();
    playlist::Queue queue;
    queue.insert(tracks(n), std::nullopt, 0);
    queue.clear({});
    queue.insert(tracks(n), std::nullopt, 0);
    playlist::NewTracks made(tracks(n));
    st.ResumeTiming();
    auto dropped = queue.replace(std::move(made), 0);
    st.PauseTiming();
    dropped = {};
    queue = {};
    st.ResumeTiming();
  }
}

BENCHMARK(BM_UpdateBatch)->Arg(500)->Arg(50000);
BENCHMARK(BM_ReadOutCopy)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOutRows)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Clear)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replace)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
