/*
 * Converts interleaved stereo between two sample rates with a table of windowed-sinc filters, one
 * row per fractional position. process() appends the input to two planes, prime() pads their start
 * once, produce() runs a kernel over as many output frames as the planes allow, and compact()
 * drops what no later frame needs. flush() pads the end and produces the rest. Positions are kept
 * as whole-number counts, so no rounding error builds up over a long stream. Tables are shared
 * between resamplers of the same rate pair, and one kernel choice serves the whole process.
 */
#include "audio/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VD_RESAMPLE_X86 1
#endif

namespace vd::audio {
namespace {

// Shape of the Kaiser window: a larger value suppresses leakage more but widens the filter's
// transition band.
constexpr double KAISER_BETA = 9.0;
// Old frames are erased only once more than this many are stale, because each erase moves the rest
// of both planes.
constexpr std::int64_t COMPACT_FRAMES = 4096;

// Sums the power series of the modified Bessel function: `term` is (z/2)^m / m! and its square is
// added. For z = 2 that is 1 + 1 + 0.25 + 0.028 and so on, about 2.28.
double bessel_i0(double z) {
  double sum = 1.0, term = 1.0;
  for (int m = 1;; ++m) {
    term *= (z / 2.0) / m;
    double t = term * term;
    sum += t;
    // Written as a negated comparison so that a NaN also ends the loop.
    if (!(t > 1e-12 * sum)) break;
  }
  return sum;
}

// Fills one row of 2 * half taps, centred `fraction` of a frame after tap half - 1. With half 32
// and fraction 0.5, taps 31 and 32 sit at -0.5 and +0.5 and weigh the same.
void sinc_taps(double fraction, std::uint64_t half, double cutoff, float* out) {
  const std::uint64_t taps = 2 * half;
  std::vector<double> v(taps);
  const double i0_beta = bessel_i0(KAISER_BETA);
  double sum = 0.0;
  for (std::uint64_t k = 0; k < taps; ++k) {
    double x = static_cast<double>(k) - static_cast<double>(half - 1) - fraction;
    double r = x / static_cast<double>(half);
    // At the window's edge and beyond the weight is 0, which also keeps the square root's argument
    // positive. With fraction 0 and half 32 the last tap has x = 32 and falls away.
    double w = std::fabs(r) < 1.0 ? bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) / i0_beta : 0.0;
    double a = x * std::numbers::pi * cutoff;
    // sin(a) / a tends to 1 at the centre, where dividing would give 0 / 0.
    v[k] = std::fabs(a) < 1e-9 ? w : w * std::sin(a) / a;
    sum += v[k];
  }
  // Each row is scaled to sum to 1, so a constant signal keeps its level at every phase.
  for (std::uint64_t k = 0; k < taps; ++k) out[k] = static_cast<float>(v[k] / sum);
}

// Branch-free, so that copying loops vectorize.
float finite_or_zero(float s) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &s, sizeof bits);
  // An exponent with all bits set marks infinities and NaNs in a 32-bit float.
  return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : s;
}

// Splits interleaved stereo into two planes, non-finite samples as 0.
void split_finite(const float* in, std::size_t frames, float* left, float* right) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 exponent = _mm_castsi128_ps(_mm_set1_epi32(0x7f800000));
  for (; i + 4 <= frames; i += 4) {
    const __m128 a = _mm_loadu_ps(in + 2 * i), b = _mm_loadu_ps(in + 2 * i + 4);
    const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    // Compared as integers, because a float comparison with a NaN is false even against itself.
    // The mask then clears the bad lanes to 0.
    const __m128 bad_l = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(l, exponent)), _mm_castps_si128(exponent)));
    const __m128 bad_r = _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(r, exponent)), _mm_castps_si128(exponent)));
    _mm_storeu_ps(left + i, _mm_andnot_ps(bad_l, l));
    _mm_storeu_ps(right + i, _mm_andnot_ps(bad_r, r));
  }
#endif
  for (; i < frames; ++i) {
    left[i] = finite_or_zero(in[2 * i]);
    right[i] = finite_or_zero(in[2 * i + 1]);
  }
}

void copy_finite(const float* in, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = finite_or_zero(in[i]);
}

// A run of output frames: frame i takes `taps` frames of each plane from `base` times the row
// of its phase; base and phase move on by down / up (`step` whole frames and `rest` phases) per
// frame.
struct Run {
  const float* rows;
  std::size_t taps;
  const float* left;
  const float* right;
  // Index into the planes, not into the stream. The kernels check no bounds: every frame of the
  // run needs base >= 0 and base + taps within the planes, which produce() ensures through
  // `count`.
  std::int64_t base;
  std::uint64_t phase, up, rest;
  std::int64_t step;
  std::uint64_t count;
  float* out;  // interleaved
};
using Kernel = void (*)(const Run& run);

// Without a branch: the wraps follow the rate pair's long pattern, which mispredicts.
inline void advance(const Run& r, std::int64_t& base, std::uint64_t& phase) {
  // From 44100 to 48000 Hz up is 160 and down 147, so step is 0 and rest 147: phase 0 goes to 147,
  // then to 294 - 160 = 134 with base one further. One subtraction is enough since phase and rest
  // are both below up.
  phase += r.rest;
  const bool wrap = phase >= r.up;
  phase -= wrap ? r.up : 0;
  base += r.step + static_cast<std::int64_t>(wrap);
}

void run_scalar(const Run& run) {
  const Run r = run;  // a copy the output cannot alias
  std::int64_t base = r.base;
  std::uint64_t phase = r.phase;
  for (std::uint64_t i = 0; i < r.count; ++i) {
    const float* c = r.rows + phase * r.taps;
    const float* hl = r.left + base;
    const float* hr = r.right + base;
    // Four partial sums per channel, left in 0 to 3 and right in 4 to 7, can be kept in vector
    // lanes without reordering any float addition. They are joined in the same order as in
    // run_sse2.
    float acc[8] = {};
    std::size_t k = 0;
    for (; k + 4 <= r.taps; k += 4)
      for (std::size_t j = 0; j < 4; ++j) {
        acc[j] += c[k + j] * hl[k + j];
        acc[4 + j] += c[k + j] * hr[k + j];
      }
    for (; k < r.taps; ++k) {
      acc[0] += c[k] * hl[k];
      acc[4] += c[k] * hr[k];
    }
    r.out[2 * i] = (acc[0] + acc[2]) + (acc[1] + acc[3]);
    r.out[2 * i + 1] = (acc[4] + acc[6]) + (acc[5] + acc[7]);
    advance(r, base, phase);
  }
}

#if defined(VD_RESAMPLE_X86)
void run_sse2(const Run& run) {
  const Run r = run;  // a copy the output cannot alias
  std::int64_t base = r.base;
  std::uint64_t phase = r.phase;
  for (std::uint64_t i = 0; i < r.count; ++i) {
    const float* c = r.rows + phase * r.taps;
    const float* hl = r.left + base;
    const float* hr = r.right + base;
    // Two accumulators per channel, so that an addition need not wait for the one just before it.
    __m128 l0 = _mm_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
    std::size_t k = 0;
    for (; k + 8 <= r.taps; k += 8) {
      const __m128 c0 = _mm_loadu_ps(c + k), c1 = _mm_loadu_ps(c + k + 4);
      l0 = _mm_add_ps(l0, _mm_mul_ps(c0, _mm_loadu_ps(hl + k)));
      r0 = _mm_add_ps(r0, _mm_mul_ps(c0, _mm_loadu_ps(hr + k)));
      l1 = _mm_add_ps(l1, _mm_mul_ps(c1, _mm_loadu_ps(hl + k + 4)));
      r1 = _mm_add_ps(r1, _mm_mul_ps(c1, _mm_loadu_ps(hr + k + 4)));
    }
    for (; k + 4 <= r.taps; k += 4) {
      const __m128 c0 = _mm_loadu_ps(c + k);
      l0 = _mm_add_ps(l0, _mm_mul_ps(c0, _mm_loadu_ps(hl + k)));
      r0 = _mm_add_ps(r0, _mm_mul_ps(c0, _mm_loadu_ps(hr + k)));
    }
    const __m128 l = _mm_add_ps(l0, l1), rr = _mm_add_ps(r0, r1);
    // {l0 + l2, r0 + r2, l1 + l3, r1 + r3}, then the two halves.
    const __m128 t = _mm_add_ps(_mm_unpacklo_ps(l, rr), _mm_unpackhi_ps(l, rr));
    __m128 s = _mm_add_ps(t, _mm_movehl_ps(t, t));
    for (; k < r.taps; ++k)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(c[k]), _mm_setr_ps(hl[k], hr[k], 0.0f, 0.0f)));
    // Stores just the low two lanes, left and right; a full store would run past the end of the
    // output on the last frame.
    _mm_storel_pi(reinterpret_cast<__m64*>(r.out + 2 * i), s);
    advance(r, base, phase);
  }
}

struct Sums {
  __m256 left, right;
};

// One frame's products, eight lanes a channel; `taps` is a constant where the caller's is.
__attribute__((target("avx2,fma"), always_inline)) inline Sums sums_avx2(
    const float* c, const float* hl, const float* hr, std::size_t taps, __m256i mask) {
  const std::size_t whole = taps / 8 * 8;
  __m256 l0 = _mm256_setzero_ps(), l1 = l0, r0 = l0, r1 = l0;
  std::size_t k = 0;
#pragma GCC unroll 8
  for (; k + 16 <= whole; k += 16) {
    const __m256 c0 = _mm256_loadu_ps(c + k), c1 = _mm256_loadu_ps(c + k + 8);
    l0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(hl + k), l0);
    r0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(hr + k), r0);
    l1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(hl + k + 8), l1);
    r1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(hr + k + 8), r1);
  }
  if (k < whole) {
    const __m256 c0 = _mm256_loadu_ps(c + k);
    l0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(hl + k), l0);
    r0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(hr + k), r0);
    k += 8;
  }
  if (k < taps) {
    // The last taps of a row that is not a multiple of 8 long; the lanes past it read nothing.
    const __m256 c0 = _mm256_maskload_ps(c + k, mask);
    l1 = _mm256_fmadd_ps(c0, _mm256_maskload_ps(hl + k, mask), l1);
    r1 = _mm256_fmadd_ps(c0, _mm256_maskload_ps(hr + k, mask), r1);
  }
  return {_mm256_add_ps(l0, l1), _mm256_add_ps(r0, r1)};
}

// Two frames at a time, so that their sums are reduced together.
template <std::size_t Taps>
__attribute__((target("avx2,fma"))) void run_avx2_taps(const Run& run) {
  const Run r = run;  // a copy the output cannot alias
  // Taps 0 means the length is known only at run time; a fixed length lets the compiler unroll the
  // loops and drop the tail.
  const std::size_t taps = Taps ? Taps : r.taps;
  alignas(32) static const std::int32_t lanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                     0,  0,  0,  0,  0,  0,  0,  0};
  // Slides over the table so that the first taps % 8 lanes are on: for 70 taps it starts at index
  // 2 and gets six ones and two zeros. For a multiple of 8 the mask is all zeros and goes unused.
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + 8 - taps % 8));
  std::int64_t base = r.base;
  std::uint64_t phase = r.phase;
  std::uint64_t i = 0;
  for (; i + 2 <= r.count; i += 2) {
    const Sums a = sums_avx2(r.rows + phase * taps, r.left + base, r.right + base, taps, mask);
    advance(r, base, phase);
    const Sums b = sums_avx2(r.rows + phase * taps, r.left + base, r.right + base, taps, mask);
    advance(r, base, phase);
    // {la01, la23, ra01, ra23 | la45, la67, ra45, ra67}, the same for b, then
    // {La0123, Ra0123, Lb0123, Rb0123 | La4567, ...}.
    const __m256 h =
        _mm256_hadd_ps(_mm256_hadd_ps(a.left, a.right), _mm256_hadd_ps(b.left, b.right));
    _mm_storeu_ps(r.out + 2 * i,
                  _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1)));
  }
  // An odd count leaves one frame, reduced alone with zeros in the second frame's place.
  if (i < r.count) {
    const Sums a = sums_avx2(r.rows + phase * taps, r.left + base, r.right + base, taps, mask);
    const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(a.left, a.right), _mm256_setzero_ps());
    const __m128 q = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
    _mm_storel_pi(reinterpret_cast<__m64*>(r.out + 2 * i), q);
  }
}

void run_avx2(const Run& r) {
  // 64 taps: every upsampling pair.
  if (r.taps == 64) return run_avx2_taps<64>(r);
  run_avx2_taps<0>(r);
}
#endif

Kernel choose_kernel() {
#if defined(VD_RESAMPLE_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return run_avx2;
  return run_sse2;
#else
  return run_scalar;
#endif
}

std::atomic<Kernel>& chosen_kernel() {
  // The processor is probed once, at the first use. Relaxed access is enough, because the pointer
  // leads to code and publishes no other data.
  static std::atomic<Kernel> chosen{choose_kernel()};
  return chosen;
}

Kernel best_kernel() { return chosen_kernel().load(std::memory_order_relaxed); }

// floor division for a possibly negative numerator.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Division truncates toward zero, so -7 / 3 gives -2 and is corrected to -3.
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

struct Resampler::Table {
  std::vector<float> coefficients;  // up rows of 2 * half taps
};

namespace {

// Row p holds the filter for a position p / up of the way between two source frames. 44100 to
// 48000 Hz needs 160 rows of 64 taps, 10240 floats.
std::shared_ptr<const Resampler::Table> build_table(std::uint64_t up, std::uint64_t half,
                                                    double cutoff) {
  auto table = std::make_shared<Resampler::Table>();
  const std::uint64_t taps = 2 * half;
  table->coefficients.resize(up * taps);
  for (std::uint64_t p = 0; p < up; ++p)
    sinc_taps(static_cast<double>(p) / static_cast<double>(up), half, cutoff,
              table->coefficients.data() + p * taps);
  return table;
}

// The tables of the rate pairs in use, and of the last few used, keyed by {up, down}.
constexpr std::size_t KEPT_TABLES = 6;
// About a million floats, 4 MiB. A larger table lives only as long as a resampler holds it.
constexpr std::size_t KEPT_TABLE_FLOATS = 1 << 20;

std::shared_ptr<const Resampler::Table> shared_table(std::uint64_t up, std::uint64_t down,
                                                     std::uint64_t half, double cutoff) {
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static std::mutex lock;
  // Weak entries let resamplers in use share a table without keeping it alive; `kept` holds strong
  // references to the last few built, so that reopening a recent pair need not build it again.
  static std::deque<std::pair<Key, std::weak_ptr<const Resampler::Table>>> live;
  static std::deque<std::shared_ptr<const Resampler::Table>> kept;
  const Key key{up, down};
  {
    std::lock_guard guard(lock);
    for (const auto& [k, weak] : live)
      if (k == key)
        if (auto table = weak.lock()) return table;
  }
  // Built without the lock, so a slow build does not hold up other pairs. Two threads may then
  // build the same table; both copies work, and later look-ups take the first one still alive.
  auto table = build_table(up, half, cutoff);
  std::lock_guard guard(lock);
  std::erase_if(live, [](const auto& e) { return e.second.expired(); });
  live.emplace_back(key, table);
  if (table->coefficients.size() <= KEPT_TABLE_FLOATS) {
    kept.push_back(table);
    if (kept.size() > KEPT_TABLES) kept.pop_front();
  }
  return table;
}

}  // namespace

const std::vector<float>& Resampler::coefficients() const {
  // Equal rates have no table, so callers get a reference to a lasting empty vector.
  static const std::vector<float> none;
  return table_ ? table_->coefficients : none;
}

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t output_rate) {
  if (source_rate == 0 || output_rate == 0) throw std::invalid_argument("sample rate of 0 Hz");
  const std::uint32_t g = std::gcd(output_rate, source_rate);
  up_ = output_rate / g;
  down_ = source_rate / g;
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(source_rate);
  // Going down in rate stretches the filter by the same factor: 96000 to 48000 Hz gives half 64,
  // 48000 to 44100 Hz gives 35 (34.83 rounded up), and any upsampling stays at 32.
  half_ = static_cast<std::uint64_t>(std::ceil(std::max(1.0 / ratio, 1.0) * 32.0));
  // Relative to the source's Nyquist frequency, and a little below the lower of the two, which
  // leaves room for the filter to fall off before aliasing begins.
  const double cutoff = std::min(ratio, 1.0) * 0.95;
  // Only equal rates reduce to the same up and down, 1 and 1, and they need no filter.
  if (up_ == down_) return;
  table_ = shared_table(up_, down_, half_, cutoff);
}

void Resampler::process(const float* input, std::size_t samples, std::vector<float>& output) {
  const std::size_t frames = samples / 2;
  if (pass_through()) {
    const std::size_t at = output.size();
    output.resize(at + samples);
    copy_finite(input, samples, output.data() + at);
    return;
  }
  const std::size_t at = left_.size();
  left_.resize(at + frames);
  right_.resize(at + frames);
  split_finite(input, frames, left_.data() + at, right_.data() + at);
  total_input_ += frames;
  if (!primed_) {
    // prime() mirrors frames 1 to half_, so one more than half_ must be there. Until then input
    // just gathers, and a shorter stream gets its output from flush().
    if (left_.size() <= half_) return;
    prime();
  }
  produce(output, UINT64_MAX);
}

// Puts half_ frames before the first one by turning the signal around that sample: a start of 0.5,
// 0.6 is preceded by 0.4. This continues level and slope, where zeros would make a click. Needs at
// least one frame; for short streams the index is held at the last frame.
void Resampler::prime() {
  const std::size_t n = left_.size();
  for (auto* plane : {&left_, &right_}) {
    std::vector<float>& h = *plane;
    std::vector<float> pad;
    pad.reserve(half_);
    for (std::uint64_t i = half_; i >= 1; --i) {
      std::size_t at = std::min<std::size_t>(i, n - 1);
      pad.push_back(2.0f * h[0] - h[at]);
    }
    h.insert(h.begin(), pad.begin(), pad.end());
  }
  // Plane index 0 now stands for source frame -half_.
  offset_ = -static_cast<std::int64_t>(half_);
  primed_ = true;
}

void Resampler::produce(std::vector<float>& output, std::uint64_t limit) {
  const std::uint64_t taps = 2 * half_;
  const auto frames = static_cast<std::int64_t>(left_.size());
  const auto L = static_cast<std::int64_t>(up_);
  const auto half = static_cast<std::int64_t>(half_);
  // Position of the next output frame in units of 1 / up source frames, worked out afresh from the
  // count on each call.
  const auto t = static_cast<std::int64_t>(output_count_ * down_);
  // The first frame of the window, and the phase, move on by down / up per output frame.
  std::int64_t base = floor_div(t, L) - half - offset_ + 1;
  auto phase = static_cast<std::uint64_t>(t % L);
  const auto step = static_cast<std::int64_t>(down_ / up_);
  const std::uint64_t rest = down_ % up_;
  const std::int64_t last_base = frames - static_cast<std::int64_t>(taps);
  // Either the window reaches past the frames held or the limit is met, so nothing can be produced
  // yet.
  if (base < 0 || base > last_base || output_count_ >= limit) return compact();
  // Output frames the history holds: base + n * down / up <= last_base.
  const auto room = static_cast<std::uint64_t>(
      ((last_base - base) * L + static_cast<std::int64_t>(up_ - 1 - phase)) /
          static_cast<std::int64_t>(down_) +
      1);
  // With up 160, down 147, phase 0 and one spare frame, room is (160 + 159) / 147 + 1 = 3: the
  // third frame uses the last window that fits, and a fourth would need one more. flush() sets the
  // limit to leave out frames made of padding alone.
  const std::uint64_t count = std::min(room, limit - output_count_);
  const std::size_t at = output.size();
  output.resize(at + 2 * count);
  float* out = output.data() + at;
  const Run run{table_->coefficients.data(),
                static_cast<std::size_t>(taps),
                left_.data(),
                right_.data(),
                base,
                phase,
                up_,
                rest,
                step,
                count,
                out};
  best_kernel()(run);
  output_count_ += count;
  compact();
}

void Resampler::compact() {
  const auto t = static_cast<std::int64_t>(output_count_ * down_);
  // The same start of window that produce() computes for the next frame; the two formulas must
  // change together, or frames still needed would be erased.
  const std::int64_t needed =
      floor_div(t, static_cast<std::int64_t>(up_)) - static_cast<std::int64_t>(half_) - offset_ + 1;
  if (needed <= COMPACT_FRAMES) return;
  const auto frames = static_cast<std::int64_t>(left_.size());
  const std::int64_t drop = std::min(needed, frames);
  for (auto* plane : {&left_, &right_}) plane->erase(plane->begin(), plane->begin() + drop);
  // Keeps plane indices tied to source frames after the erase.
  offset_ += drop;
}

// Ends the stream. The mirrored tail stays in the planes and is not counted in total_input_, so
// input given afterwards would follow the padding instead of the real last frame.
void Resampler::flush(std::vector<float>& output) {
  if (pass_through() || left_.empty()) return;
  if (!primed_) prime();
  const std::size_t n = left_.size();
  for (auto* plane : {&left_, &right_}) {
    std::vector<float>& h = *plane;
    const float xl = h[n - 1];
    h.reserve(n + half_ + 1);
    // Mirrors the end as prime() does the start, adding half_ + 1 frames; where the stream is too
    // short, its first held frame is repeated as the source.
    for (std::uint64_t j = 2; j <= half_ + 2; ++j) h.push_back(2.0f * xl - h[n >= j ? n - j : 0]);
  }
  // The output length rounded up: 100 frames from 44100 to 48000 Hz are 16000 / 147 = 108.8, so
  // 109.
  const std::uint64_t total = (total_input_ * up_ + down_ - 1) / down_;
  produce(output, total);
}

// Lists only kernels this processor can run, under the names resample_use_kernel() takes.
std::vector<std::string> resample_kernels() {
  std::vector<std::string> out = {"scalar"};
#if defined(VD_RESAMPLE_X86)
  out.push_back("sse2");
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) out.push_back("avx2");
#endif
  return out;
}

// Switches every resampler in the process from its next produce() on. A name not matched here,
// "avx2" among them, selects the kernel choose_kernel() finds best, so an unsupported one is never
// forced.
void resample_use_kernel(const std::string& name) {
  Kernel k = choose_kernel();
  if (name == "scalar") k = run_scalar;
#if defined(VD_RESAMPLE_X86)
  if (name == "sse2") k = run_sse2;
#endif
  chosen_kernel().store(k, std::memory_order_relaxed);
}

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t source_rate,
                                                  std::uint32_t output_rate) {
  // Reports a bad rate as an error text instead of the constructor's exception. The source rate is
  // tested first and is the one named when both are out of range.
  for (auto rate : {source_rate, output_rate})
    if (rate < RESAMPLE_MIN_RATE || rate > RESAMPLE_MAX_RATE)
      return fail("unsupported sample rate: " + std::to_string(rate) + " Hz");
  return std::make_unique<Resampler>(source_rate, output_rate);
}

}  // namespace vd::audio
