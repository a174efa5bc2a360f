#pragma once
// The atomic block shared by the engine, the snapshot, the tap, the timers and the output
// callback. Every field is relaxed; readers may see one field change before another.

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/eq.h"

namespace vd::audio {

struct OutputControls {
  std::atomic<float> eq_preamp{0.0f};
  std::array<std::atomic<float>, EQ_BANDS> eq_bands{};
  std::atomic<bool> eq_on{false};
  std::atomic<std::uint64_t> source_generation{0};
  std::atomic<std::uint64_t> frames_played{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> latency_us{0};
  std::atomic<float> gain{0.0f};
  std::atomic<float> fade{0.0f};
  std::atomic<float> balance{0.0f};
  std::atomic<bool> paused{false};
  // Written by the callback: frames in a row that carried nothing (no source read, none
  // waiting, no underrun); 0 while anything plays or fades out.
  std::atomic<std::uint64_t> quiet_frames{0};
  // Written by the engine thread: a device stream is open and calling the callback.
  std::atomic<bool> streaming{false};

  // Any thread; expects already sanitized settings.
  void store_eq(const EqSettings& eq) {
    eq_preamp.store(eq.preamp, std::memory_order_relaxed);
    for (std::size_t i = 0; i < EQ_BANDS; ++i)
      eq_bands[i].store(eq.bands[i], std::memory_order_relaxed);
    eq_on.store(eq.on, std::memory_order_relaxed);
  }
  EqSettings load_eq() const {
    EqSettings eq;
    eq.preamp = eq_preamp.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < EQ_BANDS; ++i)
      eq.bands[i] = eq_bands[i].load(std::memory_order_relaxed);
    eq.on = eq_on.load(std::memory_order_relaxed);
    return eq;
  }
};

}  // namespace vd::audio
