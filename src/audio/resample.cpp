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

constexpr double KAISER_BETA = 9.0;
constexpr std::int64_t COMPACT_FRAMES = 4096;

double bessel_i0(double z) {
  double sum = 1.0, term = 1.0;
  for (int m = 1;; ++m) {
    term *= (z / 2.0) / m;
    double t = term * term;
    sum += t;
    if (!(t > 1e-12 * sum)) break;
  }
  return sum;
}

void sinc_taps(double fraction, std::uint64_t half, double cutoff, float* out) {
  const std::uint64_t taps = 2 * half;
  std::vector<double> v(taps);
  const double i0_beta = bessel_i0(KAISER_BETA);
  double sum = 0.0;
  for (std::uint64_t k = 0; k < taps; ++k) {
    double x = static_cast<double>(k) - static_cast<double>(half - 1) - fraction;
    double r = x / static_cast<double>(half);
    double w = std::fabs(r) < 1.0 ? bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) / i0_beta : 0.0;
    double a = x * std::numbers::pi * cutoff;
    v[k] = std::fabs(a) < 1e-9 ? w : w * std::sin(a) / a;
    sum += v[k];
  }
  for (std::uint64_t k = 0; k < taps; ++k) out[k] = static_cast<float>(v[k] / sum);
}

// Branch-free, so that copying loops vectorize.
float finite_or_zero(float s) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &s, sizeof bits);
  return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : s;
}

void copy_finite(const float* in, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = finite_or_zero(in[i]);
}

// One output frame: the `n` interleaved history samples at `h` times the row `d` (each tap
// twice, {c0, c0, c1, c1, ...}); n is a multiple of 4. Even lanes sum left, odd lanes right.
using Dot = void (*)(const float* d, const float* h, std::size_t n, float* out);

[[maybe_unused]] void dot_scalar(const float* d, const float* h, std::size_t n, float* out) {
  float acc[4] = {};
  for (std::size_t k = 0; k < n; k += 4)
    for (int j = 0; j < 4; ++j) acc[j] += d[k + j] * h[k + j];
  out[0] = acc[0] + acc[2];
  out[1] = acc[1] + acc[3];
}

#if defined(VD_RESAMPLE_X86)
void dot_sse2(const float* d, const float* h, std::size_t n, float* out) {
  __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(d + k), _mm_loadu_ps(h + k)));
    a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(d + k + 4), _mm_loadu_ps(h + k + 4)));
    a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(d + k + 8), _mm_loadu_ps(h + k + 8)));
    a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(d + k + 12), _mm_loadu_ps(h + k + 12)));
  }
  for (; k < n; k += 4) a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(d + k), _mm_loadu_ps(h + k)));
  const __m128 a = _mm_add_ps(_mm_add_ps(a0, a1), _mm_add_ps(a2, a3));
  const __m128 s = _mm_add_ps(a, _mm_movehl_ps(a, a));  // {L, R, ., .}
  _mm_storel_pi(reinterpret_cast<__m64*>(out), s);
}

__attribute__((target("avx2,fma"))) void dot_avx2(const float* d, const float* h, std::size_t n,
                                                  float* out) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(d + k), _mm256_loadu_ps(h + k), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(d + k + 8), _mm256_loadu_ps(h + k + 8), a1);
    a2 = _mm256_fmadd_ps(_mm256_loadu_ps(d + k + 16), _mm256_loadu_ps(h + k + 16), a2);
    a3 = _mm256_fmadd_ps(_mm256_loadu_ps(d + k + 24), _mm256_loadu_ps(h + k + 24), a3);
  }
  for (; k + 8 <= n; k += 8)
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(d + k), _mm256_loadu_ps(h + k), a0);
  const __m256 a8 = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  __m128 a = _mm_add_ps(_mm256_castps256_ps128(a8), _mm256_extractf128_ps(a8, 1));
  if (k < n) a = _mm_fmadd_ps(_mm_loadu_ps(d + k), _mm_loadu_ps(h + k), a);
  const __m128 s = _mm_add_ps(a, _mm_movehl_ps(a, a));
  _mm_storel_pi(reinterpret_cast<__m64*>(out), s);
}
#endif

Dot choose_dot() {
#if defined(VD_RESAMPLE_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dot_avx2;
  return dot_sse2;
#else
  return dot_scalar;
#endif
}

std::atomic<Dot>& chosen_dot() {
  static std::atomic<Dot> chosen{choose_dot()};
  return chosen;
}

Dot best_dot() { return chosen_dot().load(std::memory_order_relaxed); }

// floor division for a possibly negative numerator.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

struct Resampler::Table {
  std::vector<float> coefficients;  // up rows of 2 * half taps
  std::vector<float> doubled;       // the same rows with every tap twice
};

namespace {

std::shared_ptr<const Resampler::Table> build_table(std::uint64_t up, std::uint64_t half,
                                                    double cutoff) {
  auto table = std::make_shared<Resampler::Table>();
  const std::uint64_t taps = 2 * half;
  table->coefficients.resize(up * taps);
  for (std::uint64_t p = 0; p < up; ++p)
    sinc_taps(static_cast<double>(p) / static_cast<double>(up), half, cutoff,
              table->coefficients.data() + p * taps);
  table->doubled.resize(2 * table->coefficients.size());
  for (std::size_t i = 0; i < table->coefficients.size(); ++i)
    table->doubled[2 * i] = table->doubled[2 * i + 1] = table->coefficients[i];
  return table;
}

// The tables of the rate pairs in use, and of the last few used, keyed by {up, down}.
constexpr std::size_t KEPT_TABLES = 6;
constexpr std::size_t KEPT_TABLE_FLOATS = 1 << 20;

std::shared_ptr<const Resampler::Table> shared_table(std::uint64_t up, std::uint64_t down,
                                                     std::uint64_t half, double cutoff) {
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static std::mutex lock;
  static std::deque<std::pair<Key, std::weak_ptr<const Resampler::Table>>> live;
  static std::deque<std::shared_ptr<const Resampler::Table>> kept;
  const Key key{up, down};
  {
    std::lock_guard guard(lock);
    for (const auto& [k, weak] : live)
      if (k == key)
        if (auto table = weak.lock()) return table;
  }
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
  static const std::vector<float> none;
  return table_ ? table_->coefficients : none;
}

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t output_rate) {
  if (source_rate == 0 || output_rate == 0) throw std::invalid_argument("sample rate of 0 Hz");
  const std::uint32_t g = std::gcd(output_rate, source_rate);
  up_ = output_rate / g;
  down_ = source_rate / g;
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(source_rate);
  half_ = static_cast<std::uint64_t>(std::ceil(std::max(1.0 / ratio, 1.0) * 32.0));
  const double cutoff = std::min(ratio, 1.0) * 0.95;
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
  const std::size_t at = history_.size();
  history_.resize(at + frames * 2);
  copy_finite(input, frames * 2, history_.data() + at);
  total_input_ += frames;
  if (!primed_) {
    if (history_.size() / 2 <= half_) return;
    prime();
  }
  produce(output, UINT64_MAX);
}

void Resampler::prime() {
  const std::size_t n = history_.size() / 2;
  std::vector<float> pad;
  pad.reserve(half_ * 2);
  for (std::uint64_t i = half_; i >= 1; --i) {
    std::size_t at = std::min<std::size_t>(i, n - 1);
    for (int c = 0; c < 2; ++c) pad.push_back(2.0f * history_[c] - history_[at * 2 + c]);
  }
  history_.insert(history_.begin(), pad.begin(), pad.end());
  offset_ = -static_cast<std::int64_t>(half_);
  primed_ = true;
}

void Resampler::produce(std::vector<float>& output, std::uint64_t limit) {
  const std::uint64_t taps = 2 * half_;
  const auto frames = static_cast<std::int64_t>(history_.size() / 2);
  const auto L = static_cast<std::int64_t>(up_);
  const auto half = static_cast<std::int64_t>(half_);
  const auto t = static_cast<std::int64_t>(output_count_ * down_);
  // The first frame of the window, and the phase, move on by down / up per output frame.
  std::int64_t base = floor_div(t, L) - half - offset_ + 1;
  auto phase = static_cast<std::uint64_t>(t % L);
  const auto step = static_cast<std::int64_t>(down_ / up_);
  const std::uint64_t rest = down_ % up_;
  const std::int64_t last_base = frames - static_cast<std::int64_t>(taps);
  if (base < 0 || base > last_base || output_count_ >= limit) return compact();
  // Output frames the history holds: base + n * down / up <= last_base.
  const auto room = static_cast<std::uint64_t>(
      ((last_base - base) * L + static_cast<std::int64_t>(up_ - 1 - phase)) /
          static_cast<std::int64_t>(down_) +
      1);
  const std::uint64_t count = std::min(room, limit - output_count_);
  const std::size_t at = output.size();
  output.resize(at + 2 * count);
  float* out = output.data() + at;
  const Dot dot = best_dot();
  const float* rows = table_->doubled.data();
  const std::size_t row = 2 * taps;
  for (std::uint64_t i = 0; i < count; ++i) {
    dot(rows + phase * row, history_.data() + base * 2, row, out + 2 * i);
    base += step;
    phase += rest;
    if (phase >= up_) {
      phase -= up_;
      ++base;
    }
  }
  output_count_ += count;
  compact();
}

void Resampler::compact() {
  const auto t = static_cast<std::int64_t>(output_count_ * down_);
  const std::int64_t needed =
      floor_div(t, static_cast<std::int64_t>(up_)) - static_cast<std::int64_t>(half_) - offset_ + 1;
  if (needed <= COMPACT_FRAMES) return;
  const auto frames = static_cast<std::int64_t>(history_.size() / 2);
  const std::int64_t drop = std::min(needed, frames);
  history_.erase(history_.begin(), history_.begin() + drop * 2);
  offset_ += drop;
}

void Resampler::flush(std::vector<float>& output) {
  if (pass_through() || history_.empty()) return;
  if (!primed_) prime();
  const std::size_t n = history_.size() / 2;
  const float xl[2] = {history_[(n - 1) * 2], history_[(n - 1) * 2 + 1]};
  history_.reserve(history_.size() + (half_ + 1) * 2);
  for (std::uint64_t j = 2; j <= half_ + 2; ++j) {
    std::size_t at = n >= j ? n - j : 0;
    for (int c = 0; c < 2; ++c) history_.push_back(2.0f * xl[c] - history_[at * 2 + c]);
  }
  const std::uint64_t total = (total_input_ * up_ + down_ - 1) / down_;
  produce(output, total);
}

std::vector<std::string> resample_kernels() {
  std::vector<std::string> out = {"scalar"};
#if defined(VD_RESAMPLE_X86)
  out.push_back("sse2");
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) out.push_back("avx2");
#endif
  return out;
}

void resample_use_kernel(const std::string& name) {
  Dot d = choose_dot();
  if (name == "scalar") d = dot_scalar;
#if defined(VD_RESAMPLE_X86)
  if (name == "sse2") d = dot_sse2;
#endif
  chosen_dot().store(d, std::memory_order_relaxed);
}

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t source_rate,
                                                  std::uint32_t output_rate) {
  for (auto rate : {source_rate, output_rate})
    if (rate < RESAMPLE_MIN_RATE || rate > RESAMPLE_MAX_RATE)
      return fail("unsupported sample rate: " + std::to_string(rate) + " Hz");
  return std::make_unique<Resampler>(source_rate, output_rate);
}

}  // namespace vd::audio
