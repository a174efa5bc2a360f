#pragma once
// Ten-band graphic equalizer: the listener's setting and the filter bank the output callback runs.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"

namespace vd::audio {

inline constexpr std::size_t EQ_BANDS = 10;
inline constexpr std::array<float, EQ_BANDS> EQ_FREQUENCIES = {
    60.0f, 170.0f, 310.0f, 600.0f, 1000.0f, 3000.0f, 6000.0f, 12000.0f, 14000.0f, 16000.0f};
inline constexpr float EQ_LIMIT_DB = 12.0f;
inline constexpr float EQ_STEP_DB = 0.25f;
inline constexpr std::uint64_t EQ_REFRESH_FRAMES = 32;

struct EqSettings {
  bool on = false;
  float preamp = 0.0f;
  std::array<float, EQ_BANDS> bands{};
  bool operator==(const EqSettings&) const = default;
};

// A non-finite gain becomes 0; any other is clamped to -12..+12 dB.
float eq_sanitize_gain(float db);
std::array<float, EQ_BANDS> eq_design_bands(const std::array<float, EQ_BANDS>& bands);
EqSettings eq_sanitize(const EqSettings& settings);

// JSON form {"on", "preamp", "bands"}; the reader also takes [on, preamp, bands] and throws
// nlohmann's errors on malformed input (the dispatcher turns them into argument errors).
ojson eq_json(const EqSettings& settings);
void to_json(ojson& j, const EqSettings& settings);
void from_json(const ojson& j, EqSettings& settings);
void from_json(const json& j, EqSettings& settings);

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Peaking band of the Audio EQ Cookbook at Q 1.4, in single precision.
Biquad eq_design_peak(float f0, float gain_db, float rate);

// Owned by the output callback's state; no allocation, no locks.
struct EqBank {
  std::array<std::array<float, 4>, EQ_BANDS> memory{};  // zl1, zl2, zr1, zr2
  std::array<Biquad, EQ_BANDS> coeffs{};
  std::uint64_t countdown = 0;
  float rate = 44100.0f;
  float preamp_db = 0.0f;
  std::array<float, EQ_BANDS> gains{};
  float preamp_factor = 1.0f;
  float step = EQ_STEP_DB;

  // Moves the current gains one step toward the target and redesigns what moved.
  void refresh(const EqSettings& target);
  // True when `refresh(target)` would change a gain.
  bool moves(const EqSettings& target) const;
  // `frames` interleaved stereo frames in place; `target` is read only when a refresh is due.
  // Runs whose gains hold still are filtered as one block.
  template <class Target>
  void process(float* frames_lr, std::size_t frames, const Target& target) {
    std::size_t start = 0;
    for (std::size_t f = 0; f < frames;) {
      if (countdown == 0) {
        const EqSettings t = target();
        if (moves(t)) {
          filter(frames_lr + 2 * start, f - start);
          start = f;
          refresh(t);
        }
        countdown = EQ_REFRESH_FRAMES;
      }
      const std::size_t run = std::min<std::size_t>(countdown, frames - f);
      f += run;
      countdown -= run;
    }
    filter(frames_lr + 2 * start, frames - start);
  }
  template <class Target>
  void process(float& left, float& right, const Target& target) {
    float pair[2] = {left, right};
    process(pair, 1, target);
    left = pair[0];
    right = pair[1];
  }
  // Interleaved stereo frames in place with the current coefficients.
  void filter(float* frames_lr, std::size_t frames);
  void filter(float& left, float& right) {
    float pair[2] = {left, right};
    filter(pair, 1);
    left = pair[0];
    right = pair[1];
  }
};

EqBank eq_make_bank(float rate);

// The same filter one band after another, without SIMD (the tests compare the two).
void eq_filter_scalar(EqBank& bank, float* frames_lr, std::size_t frames);

// The filter kernels this machine runs ("scalar", "sse2", "avx2"), the best chosen at start;
// the tests switch between them (any other name: the best).
std::vector<std::string> eq_kernels();
void eq_use_kernel(const std::string& name);

}  // namespace vd::audio
