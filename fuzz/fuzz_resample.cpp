// Resampler over arbitrary rates, chunking and samples (non-finite included): the output must be
// whole stereo frames, finite for samples of sane size, and exactly ceil(frames * up / down) frames
// after the flush.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/resample.h"

namespace {

constexpr std::uint32_t MIN_RATE = 8000;
constexpr std::uint32_t MAX_RATE = 192000;

// Rates in steps of 100 Hz keep the polyphase table small (up to 1920 phases).
std::uint32_t rate_from(const std::uint8_t* p) {
  std::uint32_t v = p[0] | (p[1] << 8);
  return MIN_RATE + (v % ((MAX_RATE - MIN_RATE) / 100 + 1)) * 100;
}

}  // namespace

// Header: 2 bytes source rate, 2 bytes output rate, 4 bytes chunk sizes (in frames, 0 means 1);
// the rest is float samples.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t HEADER = 8;
  if (size < HEADER) return 0;
  std::uint32_t source_rate = rate_from(data);
  std::uint32_t output_rate = rate_from(data + 2);
  const std::uint8_t* chunks = data + 4;
  auto made = vd::audio::make_resampler(source_rate, output_rate);
  if (!made.ok()) std::abort();
  auto& resampler = **made;

  std::vector<float> samples((size - HEADER) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), data + HEADER, samples.size() * sizeof(float));
  if (samples.size() % 2 != 0) samples.pop_back();

  std::vector<float> output;
  std::size_t at = 0;
  for (std::size_t i = 0; at < samples.size(); ++i) {
    std::size_t frames = chunks[i % 4] == 0 ? 1 : chunks[i % 4];
    std::size_t n = std::min(frames * 2, samples.size() - at);
    resampler.process(samples.data() + at, n, output);
    if (output.size() % 2 != 0) std::abort();
    at += n;
  }
  resampler.flush(output);
  if (output.size() % 2 != 0) std::abort();
  // Samples near the float limit may overflow in any filter; below 1e6 the output must be finite.
  bool moderate = std::all_of(samples.begin(), samples.end(),
                              [](float v) { return !std::isfinite(v) || std::fabs(v) <= 1e6f; });
  if (moderate)
    for (float v : output)
      if (!std::isfinite(v)) std::abort();

  const std::uint64_t in_frames = samples.size() / 2;
  const std::uint64_t expected =
      (in_frames * resampler.up() + resampler.down() - 1) / resampler.down();
  if (output.size() / 2 != expected) std::abort();
  return 0;
}
