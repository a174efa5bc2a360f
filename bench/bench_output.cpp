// The output callback's cost per stereo frame, with the equalizer on and off, against a plain
// copy of the same buffer as the floor; and one pass of the tap thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "audio/output.h"
#include "audio/tap.h"

namespace {

using namespace vd::audio;

// Measures the output callback on one fixed block of stereo sound, with a memory copy of the same
// size for comparison, and one pass of the tap code. A Rig holds what the callback needs: its
// state, the controls, and the writing end of the sample ring it plays from. Each callback must be
// preceded by refill(), which supplies the next block and empties the tap ring.
constexpr std::size_t FRAMES = 1024;

struct Rig {
  CallbackState state;
  OutputControls controls;
  SampleWriter writer;
  std::vector<float> chunk;

  explicit Rig(bool eq_on) {
    state.sources = std::make_shared<SourceRing>();
    state.retired = std::make_shared<RetiredRing>();
    state.tap = make_tap_ring();
    state.bank = eq_make_bank(44100);
    controls.gain = 0.49f;
    EqSettings eq;
    eq.on = eq_on;
    for (std::size_t i = 0; i < EQ_BANDS; ++i) eq.bands[i] = (i % 2 ? 3.0f : -4.5f);
    controls.store_eq(eq);
    auto [w, source] = make_sample_ring(FRAMES * 8);
    writer = std::move(w);
    // The reading end is queued as a source before the first callback, while the Rig keeps the
    // writing end to feed it.
    state.sources->push(SourceSlot{1, source});
    for (std::size_t i = 0; i < FRAMES * 2; ++i) chunk.push_back(0.5f * std::sin(i * 0.01f));
  }

  // Pushes 2048 floats, exactly what one callback of 1024 stereo frames asks for. The tap ring is
  // drained because nothing else here reads it, and it would otherwise fill up over the rounds.
  void refill() {
    writer.push(chunk);
    float s;
    while (state.tap->pop(s)) {
    }
  }
};

void run_callback(benchmark::State& st, bool eq_on) {
  Rig rig(eq_on);
  std::vector<float> buffer(FRAMES * 2);
  // Settle the equalizer's glide first.
  for (int i = 0; i < 200; ++i) {
    rig.refill();
    output_callback(rig.state, rig.controls, 2, buffer, {});
  }
  for (auto _ : st) {
    // Refilling is left out of the measured time.
    st.PauseTiming();
    rig.refill();
    st.ResumeTiming();
    output_callback(rig.state, rig.controls, 2, buffer, {});
    benchmark::DoNotOptimize(buffer.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * FRAMES));
  // A rate turned over is time per frame, in seconds: 1000 rounds, or 1,024,000 frames, in 2.048
  // ms give 2 ns, which the console shows as 2n.
  st.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(st.iterations() * FRAMES),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CallbackEqOn(benchmark::State& st) { run_callback(st, true); }
void BM_CallbackEqOff(benchmark::State& st) { run_callback(st, false); }

void BM_PlainCopy(benchmark::State& st) {
  std::vector<float> from(FRAMES * 2, 0.25f);
  std::vector<float> to(FRAMES * 2);
  for (auto _ : st) {
    std::memcpy(to.data(), from.data(), to.size() * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler treat the copied memory as read, so the copy cannot be dropped.
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * FRAMES));
  st.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(st.iterations() * FRAMES),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One pass of the tap thread: 15 ms of 44.1 kHz audio drained and a frame built for a listener.
void BM_TapPass(benchmark::State& st) {
  auto ring = make_tap_ring();
  PcmHistory history;
  OutputControls controls;
  PcmSubscribers subscribers;
  std::atomic<bool> asleep{false};
  // Stands in for a listener that accepts each message and stays open, so it remains usable
  // through all rounds.
  struct Sink : vd::shell::ByteChannel {
    bool send(std::vector<std::uint8_t> bytes) override {
      benchmark::DoNotOptimize(bytes.data());
      return true;
    }
    bool closed() const override { return false; }
  };
  subscribers.subscribe("main", std::make_shared<Sink>());
  // 15 ms at 44100 Hz is 661.5 frames, rounded up.
  constexpr std::size_t PASS_FRAMES = 662;
  std::vector<float> block(PASS_FRAMES * 2);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * std::sin(i * 0.01f);
  for (auto _ : st) {
    st.PauseTiming();
    // Puts back, outside the measured time, the frames that the pass drains; without this later
    // rounds would have no new sound.
    for (std::size_t i = 0; i < PASS_FRAMES; ++i) ring->push(&block[2 * i], 2);
    st.ResumeTiming();
    tap_pass(*ring, history, controls, subscribers, asleep, 1.0);
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * PASS_FRAMES));
}

BENCHMARK(BM_PlainCopy);
BENCHMARK(BM_TapPass);
BENCHMARK(BM_CallbackEqOff);
BENCHMARK(BM_CallbackEqOn);

}  // namespace

BENCHMARK_MAIN();
