/*
 * Equalises blocks of interleaved stereo floats in place: a preamp, then a cascade of peaking
 * filters, one per band that has a gain. Settings read from JSON are not range-checked there;
 * eq_sanitize does that separately. EqBank::refresh moves the bank's gains one step toward a
 * target and redesigns the filters that moved, and EqBank::filter then runs the block with
 * whatever the bank holds. The scalar, SSE2 and AVX2 kernels keep filter state in bank.memory in
 * one layout, left pair then right pair, so blocks join without a break and the kernel may change
 * between them.
 */
#include "audio/eq.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Says only that AVX2 code can be built for this target; has_avx2 decides at run time whether the
// processor can execute it.
#define VD_EQ_X86 1
#endif

namespace vd::audio {

// NaN and both infinities become 0 dB, not the nearest limit. The test must come first, because
// std::clamp would pass a NaN through.
float eq_sanitize_gain(float db) {
  if (!std::isfinite(db)) return 0.0f;
  return std::clamp(db, -EQ_LIMIT_DB, EQ_LIMIT_DB);
}

std::array<float, EQ_BANDS> eq_design_bands(const std::array<float, EQ_BANDS>& bands) {
  std::array<float, EQ_BANDS> out{};
  for (std::size_t i = 0; i < EQ_BANDS; ++i) out[i] = eq_sanitize_gain(bands[i]);
  return out;
}

EqSettings eq_sanitize(const EqSettings& settings) {
  return EqSettings{settings.on, eq_sanitize_gain(settings.preamp),
                    eq_design_bands(settings.bands)};
}

ojson eq_json(const EqSettings& settings) {
  ojson bands = ojson::array();
  for (float b : settings.bands) bands.push_back(float_json(b));
  ojson out = ojson::object();
  out["on"] = settings.on;
  out["preamp"] = float_json(settings.preamp);
  out["bands"] = std::move(bands);
  return out;
}

void to_json(ojson& j, const EqSettings& settings) { j = eq_json(settings); }

namespace {

// nlohmann exceptions: the command decoder turns them into argument errors.
[[noreturn]] void bad(const std::string& message) {
  throw json::other_error::create(501, message, static_cast<const json*>(nullptr));
}

template <class J>
float read_gain(const J& value) {
  // Out-of-range doubles turn infinite as floats and are later sanitized to 0.
  return static_cast<float>(value.template get<double>());
}

// Takes either an array in the order on, preamp, bands or an object with those keys; further keys
// in an object are ignored. It is a template so that both JSON types share one set of checks.
template <class J>
void read_eq(const J& j, EqSettings& settings) {
  const J* on = nullptr;
  const J* preamp = nullptr;
  const J* bands = nullptr;
  if (j.is_array()) {
    if (j.size() != 3)
      bad("invalid length " + std::to_string(j.size()) + ", expected an array of length 3");
    on = &j[0];
    preamp = &j[1];
    bands = &j[2];
  } else if (j.is_object()) {
    for (const char* key : {"on", "preamp", "bands"}) {
      // Checked before at() is used, so that the error names the field in this decoder's own
      // wording.
      if (!j.contains(key)) bad(std::string("missing field `") + key + "`");
    }
    on = &j.at("on");
    preamp = &j.at("preamp");
    bands = &j.at("bands");
  } else {
    bad("invalid type, expected struct EqSettings");
  }
  if (!on->is_boolean()) bad("invalid type for `on`, expected a boolean");
  if (!preamp->is_number()) bad("invalid type for `preamp`, expected f32");
  if (!bands->is_array()) bad("invalid type for `bands`, expected an array of length 10");
  if (bands->size() != EQ_BANDS) {
    bad("invalid length " + std::to_string(bands->size()) + ", expected an array of length 10");
  }
  // Filled aside and assigned last: a bad value in a late band throws with the caller's settings
  // still untouched.
  EqSettings out;
  out.on = on->template get<bool>();
  out.preamp = read_gain(*preamp);
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    if (!(*bands)[i].is_number()) bad("invalid type for a band, expected f32");
    out.bands[i] = read_gain((*bands)[i]);
  }
  settings = out;
}

}  // namespace

void from_json(const ojson& j, EqSettings& settings) { read_eq(j, settings); }
void from_json(const json& j, EqSettings& settings) { read_eq(j, settings); }

// Peaking filter, with all coefficients divided by a0 so that the kernels need no division. The
// gain at f0 is a squared: for 6 dB, a is about 1.413 and the peak about 1.995. At 0 dB a is 1,
// the numerator equals the denominator and the signal passes unchanged. The 2.8 is 2Q, so Q is
// 1.4. f0 must lie below half the rate.
Biquad eq_design_peak(float f0, float gain_db, float rate) {
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float w0 = 2.0f * std::numbers::pi_v<float> * f0 / rate;
  const float alpha = std::sin(w0) / 2.8f;
  const float cw = std::cos(w0);
  const float a0 = 1.0f + alpha / a;
  return Biquad{(1.0f + alpha * a) / a0, -2.0f * cw / a0, (1.0f - alpha * a) / a0, -2.0f * cw / a0,
                (1.0f - alpha / a) / a0};
}

// The rate is built into every coefficient, and refresh redesigns only bands whose gain moves.
// Changing rate on an existing bank would therefore leave resting bands tuned for the old one.
EqBank eq_make_bank(float rate) {
  EqBank bank;
  bank.rate = rate;
  for (std::size_t i = 0; i < EQ_BANDS; ++i)
    bank.coeffs[i] = eq_design_peak(EQ_FREQUENCIES[i], 0.0f, rate);
  return bank;
}

namespace {
// Moves by at most step and does not overshoot: from 0 toward 1.2 with step 0.5 the results are
// 0.5, 1.0, 1.2. The step must not be negative, or the clamp bounds cross.
float step_toward(float current, float target, float step) {
  return current + std::clamp(target - current, -step, step);
}
}  // namespace

// One call makes one step, so the speed of a fade depends on how often this is called. Switching
// off is a fade to 0 dB in preamp and bands, not a jump. The target must be finite: a NaN would
// enter the stored gain and stay there, since every later difference would be NaN too.
void EqBank::refresh(const EqSettings& target) {
  const float preamp_target = target.on ? target.preamp : 0.0f;
  if (preamp_target - preamp_db != 0.0f) {
    preamp_db = step_toward(preamp_db, preamp_target, step);
    // Kept as a factor so that filter need not compute a power per block; -6 dB gives about 0.501.
    // At 0 dB it is exactly 1, which filter uses to skip the multiplication.
    preamp_factor = std::pow(10.0f, preamp_db / 20.0f);
  }
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    const float t = target.on ? target.bands[i] : 0.0f;
    // A band already at its target skips the costly sine, cosine and power.
    if (t - gains[i] == 0.0f) continue;
    gains[i] = step_toward(gains[i], t, step);
    coeffs[i] = eq_design_peak(EQ_FREQUENCIES[i], gains[i], rate);
  }
}

// True while refresh would still change something. The comparisons mirror those in refresh and
// must change together with them.
bool EqBank::moves(const EqSettings& target) const {
  const float preamp_target = target.on ? target.preamp : 0.0f;
  if (preamp_target - preamp_db != 0.0f) return true;
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    const float t = target.on ? target.bands[i] : 0.0f;
    if (t - gains[i] != 0.0f) return true;
  }
  return false;
}

namespace {

using Active = std::array<std::size_t, EQ_BANDS>;

#if defined(__SSE2__)

// The active bands run as one pipeline: band p of the cascade works on frame s - p at step s,
// so the bands of a step do not wait on each other. Each vector holds two bands, {L, R, L, R};
// the state lives in registers for the whole block. The arithmetic per sample is the scalar
// filter's, in the same order.
template <std::size_t K>
void cascade(EqBank& bank, const Active& active, std::size_t m, float* x, std::size_t n) {
  // Band p of the active list sits in vector p / 2, lower half if p is even, upper half if odd. K
  // must be (m + 1) / 2, with m at least 1. y holds the outputs of the previous step, which are
  // the next bands' inputs.
  __m128 b0[K], b1[K], b2[K], a1[K], a2[K], z0[K], z1[K], y[K];
  // With an odd m the last upper half has no band and is filled with these. Its output is not
  // used, and the write-back stops at m.
  const Biquad identity;
  const std::array<float, 4> rest{};
  for (std::size_t j = 0; j < K; ++j) {
    const std::size_t lo = active[2 * j];
    const bool has_hi = 2 * j + 1 < m;
    const Biquad& c = bank.coeffs[lo];
    const Biquad& d = has_hi ? bank.coeffs[active[2 * j + 1]] : identity;
    const auto& u = bank.memory[lo];
    const auto& v = has_hi ? bank.memory[active[2 * j + 1]] : rest;
    b0[j] = _mm_setr_ps(c.b0, c.b0, d.b0, d.b0);
    b1[j] = _mm_setr_ps(c.b1, c.b1, d.b1, d.b1);
    b2[j] = _mm_setr_ps(c.b2, c.b2, d.b2, d.b2);
    a1[j] = _mm_setr_ps(c.a1, c.a1, d.a1, d.a1);
    a2[j] = _mm_setr_ps(c.a2, c.a2, d.a2, d.a2);
    // Memory holds {left z0, left z1, right z0, right z1}, so the two channels' values are picked
    // from alternate places.
    z0[j] = _mm_setr_ps(u[0], u[2], v[0], v[2]);
    z1[j] = _mm_setr_ps(u[1], u[3], v[1], v[3]);
    y[j] = _mm_setzero_ps();
  }
  // The last band runs this many frames behind the input, so the loop needs as many extra steps to
  // drain. With m = 3 and n = 4 there are 6 steps: frame 0 leaves at step 2, frame 3 at step 5.
  const std::size_t last = m - 1;
  const std::size_t steps = n + last;
  // Band p has a real frame from step p to step p + n - 1. The -1 has all bits set and serves as a
  // select mask.
  auto valid = [&](std::size_t s, std::size_t p) { return s >= p && s - p < n ? -1 : 0; };
  for (std::size_t s = 0; s < steps; ++s) {
    __m128 in = _mm_setzero_ps();
    if (s < n) in = _mm_loadl_pi(in, reinterpret_cast<const __m64*>(x + 2 * s));
    __m128 xs[K];
    // Band 0 takes the new frame and band 1 takes band 0's previous output. All of xs must be
    // built before the loop below overwrites y.
    xs[0] = _mm_shuffle_ps(in, y[0], _MM_SHUFFLE(1, 0, 1, 0));
#pragma GCC unroll 8
    for (std::size_t j = 1; j < K; ++j)
      xs[j] = _mm_shuffle_ps(y[j - 1], y[j], _MM_SHUFFLE(1, 0, 3, 2));
    // In a block no longer than last every step is an edge step, so very short blocks are handled
    // too.
    const bool edge = s < last || s >= n;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < K; ++j) {
      const __m128 ny = _mm_add_ps(_mm_mul_ps(b0[j], xs[j]), z0[j]);
      // Uses z1 from before this step; nz1 replaces it only afterwards.
      const __m128 nz0 =
          _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1[j], xs[j]), _mm_mul_ps(a1[j], ny)), z1[j]);
      const __m128 nz1 = _mm_sub_ps(_mm_mul_ps(b2[j], xs[j]), _mm_mul_ps(a2[j], ny));
      y[j] = ny;
      if (!edge) {
        z0[j] = nz0;
        z1[j] = nz1;
      } else {
        // Filling or draining: a band outside the block keeps its state.
        const int lo = valid(s, 2 * j), hi = valid(s, 2 * j + 1);
        const __m128 keep = _mm_castsi128_ps(_mm_setr_epi32(lo, lo, hi, hi));
        z0[j] = _mm_or_ps(_mm_and_ps(keep, nz0), _mm_andnot_ps(keep, z0[j]));
        z1[j] = _mm_or_ps(_mm_and_ps(keep, nz1), _mm_andnot_ps(keep, z1[j]));
      }
    }
    if (s >= last) {
      // Writing in place works because this frame was loaded at this step or an earlier one.
      auto* out = reinterpret_cast<__m64*>(x + 2 * (s - last));
      if (last % 2 == 0) {
        _mm_storel_pi(out, y[last / 2]);
      } else {
        _mm_storeh_pi(out, y[last / 2]);
      }
    }
  }
  // Saves each band's state under its real band number, not its place in the active list, since
  // the list may differ in the next block.
  for (std::size_t p = 0; p < m; ++p) {
    alignas(16) float a[4], b[4];
    _mm_store_ps(a, z0[p / 2]);
    _mm_store_ps(b, z1[p / 2]);
    const std::size_t h = 2 * (p % 2);
    bank.memory[active[p]] = {a[h], b[h], a[h + 1], b[h + 1]};
  }
}

#endif

#if defined(VD_EQ_X86)

// The same pipeline four bands to a vector, {L, R} in each 64-bit lane; no FMA, so that every
// sample is rounded as in the scalar filter. The state stays in registers; the coefficients
// are read from memory at every step (there are not registers enough for both).
struct alignas(32) Lanes {
  // Each band's coefficient is stored twice, for left and right. The alignment is required by
  // _mm256_load_ps.
  float b0[8], b1[8], b2[8], a1[8], a2[8];
};

// M is the number of active bands. With Edge false there is no bounds check and no mask, so s must
// be at least M - 1 and below n.
template <std::size_t M, bool Edge>
__attribute__((target("avx2"), always_inline)) inline void step_avx2(
    const Lanes* c, __m256 (&z0)[(M + 3) / 4], __m256 (&z1)[(M + 3) / 4], __m256 (&y)[(M + 3) / 4],
    float* x, std::size_t n, std::size_t s) {
  constexpr std::size_t K = (M + 3) / 4;
  constexpr std::size_t last = M - 1;
  __m256d in = _mm256_setzero_pd();
  // Copies the frame's left and right floats, as one 64-bit unit, to all lanes; only lane 0 is
  // used.
  if (!Edge || s < n) in = _mm256_broadcast_sd(reinterpret_cast<const double*>(x + 2 * s));
  // Each band takes the previous band's output of the step before: one lane up. Last vector
  // first, so that each takes its input before the one below is overwritten (fewer registers).
  __m256d below = _mm256_permute4x64_pd(_mm256_castps_pd(y[K - 1]), _MM_SHUFFLE(2, 1, 0, 3));
#pragma GCC unroll 4
  for (std::size_t i = 0; i < K; ++i) {
    const std::size_t j = K - 1 - i;
    const __m256d own = below;
    if (j > 0) below = _mm256_permute4x64_pd(_mm256_castps_pd(y[j - 1]), _MM_SHUFFLE(2, 1, 0, 3));
    // Lanes 1 to 3 take this vector's own outputs moved up one; lane 0 takes the top lane of the
    // vector below, or the new frame for the first vector.
    const __m256 xs = _mm256_castpd_ps(_mm256_blend_pd(own, j > 0 ? below : in, 1));
    const __m256 ny = _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(c[j].b0), xs), z0[j]);
    const __m256 nz0 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[j].b1), xs),
                                                   _mm256_mul_ps(_mm256_load_ps(c[j].a1), ny)),
                                     z1[j]);
    const __m256 nz1 = _mm256_sub_ps(_mm256_mul_ps(_mm256_load_ps(c[j].b2), xs),
                                     _mm256_mul_ps(_mm256_load_ps(c[j].a2), ny));
    y[j] = ny;
    if (!Edge) {
      z0[j] = nz0;
      z1[j] = nz1;
    } else {
      // Filling or draining: a band outside the block keeps its state.
      alignas(32) std::int64_t keep[4];
      for (std::size_t q = 0; q < 4; ++q) {
        const std::size_t p = 4 * j + q;
        // One 64-bit mask covers both channels of a band, as blendv looks at the sign bit of each
        // float.
        keep[q] = s >= p && s - p < n ? -1 : 0;
      }
      const __m256 mask =
          _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(keep)));
      z0[j] = _mm256_blendv_ps(z0[j], nz0, mask);
      z1[j] = _mm256_blendv_ps(z1[j], nz1, mask);
    }
  }
  if (s >= last) {
    const __m256 out = y[last / 4];
    // Finds the last band's pair of floats. For M = 7, last is 6: vector 1, upper half because 6 %
    // 4 is 2, then the low pair because 6 is even.
    const __m128 half = last % 4 < 2 ? _mm256_castps256_ps128(out) : _mm256_extractf128_ps(out, 1);
    auto* to = reinterpret_cast<__m64*>(x + 2 * (s - last));
    if (last % 2 == 0) {
      _mm_storel_pi(to, half);
    } else {
      _mm_storeh_pi(to, half);
    }
  }
}

template <std::size_t M>
__attribute__((target("avx2"))) void cascade_avx2(EqBank& bank, const Active& active, float* x,
                                                  std::size_t n) {
  constexpr std::size_t K = (M + 3) / 4;
  constexpr std::size_t last = M - 1;
  Lanes lanes[K];
  __m256 z0[K], z1[K], y[K];
  for (std::size_t j = 0; j < K; ++j) {
    alignas(32) float u0[8], u1[8];
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t p = 4 * j + i;
      // Lanes past M get a default filter and zero state; they only fill the vector and are not
      // written back.
      const Biquad d = p < M ? bank.coeffs[active[p]] : Biquad{};
      const std::array<float, 4> z = p < M ? bank.memory[active[p]] : std::array<float, 4>{};
      for (std::size_t h = 2 * i; h < 2 * i + 2; ++h) {
        lanes[j].b0[h] = d.b0;
        lanes[j].b1[h] = d.b1;
        lanes[j].b2[h] = d.b2;
        lanes[j].a1[h] = d.a1;
        lanes[j].a2[h] = d.a2;
      }
      u0[2 * i] = z[0];
      u0[2 * i + 1] = z[2];
      u1[2 * i] = z[1];
      u1[2 * i + 1] = z[3];
    }
    z0[j] = _mm256_load_ps(u0);
    z1[j] = _mm256_load_ps(u1);
    y[j] = _mm256_setzero_ps();
  }
  const std::size_t steps = n + last;
  // When n is at most last, the unmasked loop runs zero times. With M = 10 and n = 4, steps 0 to 3
  // fill and 4 to 12 drain.
  const std::size_t fill = std::min(last, n);
  std::size_t s = 0;
  for (; s < fill; ++s) step_avx2<M, true>(lanes, z0, z1, y, x, n, s);
  const Lanes* c = lanes;
  for (; s < n; ++s) {
    // Keeps the compiler from holding the coefficients in registers the state needs.
    asm("" : "+r"(c));
    step_avx2<M, false>(c, z0, z1, y, x, n, s);
  }
  for (; s < steps; ++s) step_avx2<M, true>(lanes, z0, z1, y, x, n, s);
  for (std::size_t p = 0; p < M; ++p) {
    alignas(32) float a[8], b[8];
    _mm256_store_ps(a, z0[p / 4]);
    _mm256_store_ps(b, z1[p / 4]);
    const std::size_t h = 2 * (p % 4);
    bank.memory[active[p]] = {a[h], b[h], a[h + 1], b[h + 1]};
  }
}

using Filter = void (*)(EqBank&, const Active&, float*, std::size_t);

// Entry i handles i + 1 active bands, so callers index with m - 1 and must not come here with
// none.
template <std::size_t... M>
constexpr std::array<Filter, sizeof...(M)> avx2_filters(std::index_sequence<M...>) {
  return {cascade_avx2<M + 1>...};
}
constexpr auto AVX2_FILTERS = avx2_filters(std::make_index_sequence<EQ_BANDS>());

bool has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

// 0: scalar, 1: SSE2, 2: AVX2.
int best_kernel() {
#if defined(VD_EQ_X86)
  if (has_avx2()) return 2;
#endif
#if defined(__SSE2__)
  return 1;
#else
  return 0;
#endif
}

std::atomic<int>& chosen_kernel() {
  // Detection runs once, on first use. Relaxed access is enough because the number guards no other
  // data.
  static std::atomic<int> chosen{best_kernel()};
  return chosen;
}

// One band after another over the block, both channels together.
void scalar(EqBank& bank, const Active& active, std::size_t m, float* x, std::size_t n) {
  // Each band rewrites the whole block, and the next one reads that result. With m = 0 the block
  // is left alone.
  for (std::size_t k = 0; k < m; ++k) {
    const Biquad c = bank.coeffs[active[k]];
    auto& z = bank.memory[active[k]];
    float zl1 = z[0], zl2 = z[1], zr1 = z[2], zr2 = z[3];
    for (std::size_t f = 0; f < n; ++f) {
      const float left = x[2 * f], right = x[2 * f + 1];
      const float yl = c.b0 * left + zl1;
      zl1 = c.b1 * left - c.a1 * yl + zl2;
      zl2 = c.b2 * left - c.a2 * yl;
      const float yr = c.b0 * right + zr1;
      zr1 = c.b1 * right - c.a1 * yr + zr2;
      zr2 = c.b2 * right - c.a2 * yr;
      x[2 * f] = yl;
      x[2 * f + 1] = yr;
    }
    z = {zl1, zl2, zr1, zr2};
  }
}

}  // namespace

// n counts frames, so x holds 2 * n floats. Gains stay fixed for the block; ramps advance only
// through refresh.
void EqBank::filter(float* x, std::size_t n) {
  if (n == 0) return;
  if (preamp_factor != 1.0f) {
    for (std::size_t k = 0; k < 2 * n; ++k) x[k] *= preamp_factor;
  }
  Active active{};
  std::size_t m = 0;
  // Bands at or above 0.45 of the rate are left out, keeping clear of half the rate, where the
  // design breaks down. At 8000 Hz the limit is 3600 Hz.
  const float limit = 0.45f * rate;
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    // Packs the indices of working bands in ascending order; the kernels rely on the first m
    // entries.
    if (gains[i] != 0.0f && EQ_FREQUENCIES[i] < limit) active[m++] = i;
  }
  if (m == 0) return;
  const int kernel = chosen_kernel().load(std::memory_order_relaxed);
#if defined(VD_EQ_X86)
  if (kernel == 2) return AVX2_FILTERS[m - 1](*this, active, x, n);
#endif
#if defined(__SSE2__)
  if (kernel == 1) {
    // Number of two-band vectors, rounded up: 3 bands need 2. The default case takes nine bands or
    // more.
    switch ((m + 1) / 2) {
      case 1:
        return cascade<1>(*this, active, m, x, n);
      case 2:
        return cascade<2>(*this, active, m, x, n);
      case 3:
        return cascade<3>(*this, active, m, x, n);
      case 4:
        return cascade<4>(*this, active, m, x, n);
      default:
        return cascade<5>(*this, active, m, x, n);
    }
  }
#endif
  scalar(*this, active, m, x, n);
}

// The portable form, for comparison in the tests.
void eq_filter_scalar(EqBank& bank, float* x, std::size_t n) {
  if (n == 0) return;
  if (bank.preamp_factor != 1.0f) {
    for (std::size_t k = 0; k < 2 * n; ++k) x[k] *= bank.preamp_factor;
  }
  Active active{};
  std::size_t m = 0;
  const float limit = 0.45f * bank.rate;
  // Must select bands exactly as EqBank::filter does, or a comparison would measure more than the
  // kernels.
  for (std::size_t i = 0; i < EQ_BANDS; ++i) {
    if (bank.gains[i] != 0.0f && EQ_FREQUENCIES[i] < limit) active[m++] = i;
  }
  scalar(bank, active, m, x, n);
}

// Lists only what this build and processor can run, from the plainest to the widest.
std::vector<std::string> eq_kernels() {
  std::vector<std::string> out = {"scalar"};
#if defined(__SSE2__)
  out.push_back("sse2");
#endif
#if defined(VD_EQ_X86)
  if (has_avx2()) out.push_back("avx2");
#endif
  return out;
}

void eq_use_kernel(const std::string& name) {
  // Starts from the best kernel and only lowers it, so a name cannot select one the processor
  // lacks. Any other name, "avx2" included, gives the best available. The choice applies to all
  // banks from their next block.
  int k = best_kernel();
  if (name == "scalar") k = 0;
  if (name == "sse2" && k > 1) k = 1;
  chosen_kernel().store(k, std::memory_order_relaxed);
}

}  // namespace vd::audio
