#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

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

float finite_or_zero(float s) { return std::isfinite(s) ? s : 0.0f; }

// floor division for a possibly negative numerator.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Resampler::Resampler(std::uint32_t source_rate, std::uint32_t output_rate) {
  if (source_rate == 0 || output_rate == 0) throw std::invalid_argument("sample rate of 0 Hz");
  const std::uint32_t g = std::gcd(output_rate, source_rate);
  up_ = output_rate / g;
  down_ = source_rate / g;
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(source_rate);
  half_ = static_cast<std::uint64_t>(std::ceil(std::max(1.0 / ratio, 1.0) * 32.0));
  const double cutoff = std::min(ratio, 1.0) * 0.95;
  if (up_ == down_) return;
  const std::uint64_t taps = 2 * half_;
  coefficients_.resize(up_ * taps);
  for (std::uint64_t p = 0; p < up_; ++p)
    sinc_taps(static_cast<double>(p) / static_cast<double>(up_), half_, cutoff,
              coefficients_.data() + p * taps);
}

void Resampler::process(const float* input, std::size_t samples, std::vector<float>& output) {
  const std::size_t frames = samples / 2;
  if (pass_through()) {
    for (std::size_t i = 0; i < samples; ++i) output.push_back(finite_or_zero(input[i]));
    return;
  }
  history_.reserve(history_.size() + frames * 2);
  for (std::size_t i = 0; i < frames * 2; ++i) history_.push_back(finite_or_zero(input[i]));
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
  while (output_count_ < limit) {
    const auto t = static_cast<std::int64_t>(output_count_ * down_);
    const std::int64_t base = floor_div(t, L) - half - offset_ + 1;
    const std::uint64_t phase = static_cast<std::uint64_t>(t % L);
    if (base < 0 || base + static_cast<std::int64_t>(taps) > frames) break;
    const float* c = coefficients_.data() + phase * taps;
    const float* h = history_.data() + base * 2;
    float left = 0.0f, right = 0.0f;
    for (std::uint64_t k = 0; k < taps; ++k) {
      left += c[k] * h[2 * k];
      right += c[k] * h[2 * k + 1];
    }
    output.push_back(left);
    output.push_back(right);
    ++output_count_;
  }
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

Result<std::unique_ptr<Resampler>> make_resampler(std::uint32_t source_rate,
                                                  std::uint32_t output_rate) {
  for (auto rate : {source_rate, output_rate})
    if (rate < RESAMPLE_MIN_RATE || rate > RESAMPLE_MAX_RATE)
      return fail("unsupported sample rate: " + std::to_string(rate) + " Hz");
  return std::make_unique<Resampler>(source_rate, output_rate);
}

}  // namespace vd::audio
