/*
 * Draws a grid of palette indexes from 8-bit samples centred on 128, as falling spectrum bars or
 * as a scope trace. draw() starts from the dotted background, lays the chosen figure over it and
 * answers whether the result differs from the last picture, which lets the caller skip repaints.
 * Bar heights, peaks and hold times carry over from one spectrum draw to the next, so `dt` is the
 * time in seconds by which they fall.
 */
#include "shell/mini_vis_picture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vd::shell {

namespace {

constexpr std::size_t N = MiniVisPicture::FFT_SIZE;
constexpr int W = MiniVisPicture::WIDTH;
constexpr int H = MiniVisPicture::HEIGHT;

// The page rounds halves up; so do we.
double round_half_up(double v) { return std::floor(v + 0.5); }

struct Tables {
  std::array<double, N> hann{};
  std::array<double, N / 2> twiddle_re{}, twiddle_im{};
  std::array<int, MiniVisPicture::BARS> lo{}, hi{};
  Tables() {
    const double pi = std::numbers::pi;
    for (std::size_t i = 0; i < N; ++i)
      hann[i] = 0.5 - 0.5 * std::cos((2 * pi * static_cast<double>(i)) / (N - 1));
    for (std::size_t k = 0; k < N / 2; ++k) {
      twiddle_re[k] = std::cos((-2 * pi * static_cast<double>(k)) / N);
      twiddle_im[k] = std::sin((-2 * pi * static_cast<double>(k)) / N);
    }
    for (int s = 0; s < MiniVisPicture::BARS; ++s) {
      // Bands widen by a third per bar, skip bin 0 and hold at least one bin: bars 0 and 1 both
      // read bin 2, bar 2 reads bin 3, bar 3 reads bins 4 and 5.
      lo[s] = std::max(1, static_cast<int>(std::floor(2 * std::pow(1.33, s))));
      hi[s] = std::max(lo[s] + 1, static_cast<int>(std::floor(2 * std::pow(1.33, s + 1))));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

std::optional<MiniVisMode> mini_vis_mode(std::string_view text) {
  if (text == "spectrum") return MiniVisMode::Spectrum;
  if (text == "scope") return MiniVisMode::Scope;
  if (text == "off") return MiniVisMode::Off;
  return std::nullopt;
}

std::array<double, N / 2> mini_vis_spectrum(std::span<const std::uint8_t> samples) {
  const Tables& t = tables();
  std::array<double, N> re{}, im{};
  // Negative when there are fewer than N samples; the missing front is then filled with 128, which
  // is silence.
  const auto from = static_cast<std::ptrdiff_t>(samples.size()) - static_cast<std::ptrdiff_t>(N);
  for (std::size_t i = 0; i < N; ++i) {
    const std::ptrdiff_t at = from + static_cast<std::ptrdiff_t>(i);
    const double v = at >= 0 ? samples[static_cast<std::size_t>(at)] : 128;
    re[i] = ((v - 128) / 128) * t.hann[i];
  }
  // Puts the input in bit-reversed order, as the in-place passes below need; the test i < j swaps
  // each pair once.
  for (std::size_t i = 1, j = 0; i < N; ++i) {
    std::size_t bit = N >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(re[i], re[j]);
  }
  for (std::size_t len = 2; len <= N; len <<= 1) {
    const std::size_t stride = N / len;
    for (std::size_t i = 0; i < N; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const double wr = t.twiddle_re[k * stride];
        const double wi = t.twiddle_im[k * stride];
        const std::size_t a = i + k;
        const std::size_t b = a + len / 2;
        const double xr = re[b] * wr - im[b] * wi;
        const double xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
  std::array<double, N / 2> out{};
  for (std::size_t i = 0; i < N / 2; ++i) out[i] = std::hypot(re[i], im[i]);
  return out;
}

MiniVisPicture::Pixels MiniVisPicture::background() {
  Pixels p{};
  for (int y = 1; y < H; y += 2)
    for (int x = 1; x < W; x += 2) p[static_cast<std::size_t>(y * W + x)] = 1;
  return p;
}

void MiniVisPicture::spectrum_bars(std::span<const std::uint8_t> samples, double dt, Pixels& out) {
  const Tables& t = tables();
  std::array<double, N / 2> mags{};
  if (!samples.empty()) mags = mini_vis_spectrum(samples);
  for (int s = 0; s < BARS; ++s) {
    double e = 0;
    for (int b = t.lo[s]; b < t.hi[s] && b < static_cast<int>(mags.size()); ++b)
      e = std::max(e, mags[static_cast<std::size_t>(b)]);
    // Higher bars get 15% more weight per step. In bar 0 a magnitude of 9 gives log10(10) / 1.3 *
    // 16, about 12.3 rows, and about 19 fills all 16.
    const double target = std::clamp((std::log10(1 + e * (1 + 0.15 * s)) / 1.3) * 16, 0.0, 16.0);
    height_[s] = std::max(target, height_[s] - 60 * dt);
    // A peak stays 0.3 s after the bar last reached it, then falls 20 rows a second, a third of
    // the bar's speed.
    if (height_[s] >= peak_[s]) {
      peak_[s] = height_[s];
      hold_[s] = 0.3;
    } else {
      hold_[s] -= dt;
      if (hold_[s] < 0) peak_[s] = std::max(0.0, peak_[s] - 20 * dt);
    }
    const int rows = static_cast<int>(round_half_up(height_[s]));
    for (int d = 0; d < rows && d < H; ++d)
      for (int x = 4 * s; x < 4 * s + 3; ++x)
        out[static_cast<std::size_t>((H - 1 - d) * W + x)] = static_cast<std::uint8_t>(17 - d);
    // Drawn after the bar, so a peak at the bar's own height replaces its top row.
    const int w = static_cast<int>(round_half_up(peak_[s]));
    if (w > 0 && w <= H)
      for (int x = 4 * s; x < 4 * s + 3; ++x) out[static_cast<std::size_t>((H - w) * W + x)] = 23;
  }
}

bool MiniVisPicture::resting() const {
  for (int s = 0; s < BARS; ++s)
    if (height_[s] > 0 || peak_[s] > 0) return false;
  return true;
}

bool MiniVisPicture::draw(std::span<const std::uint8_t> samples, MiniVisMode mode, double dt) {
  Pixels next = background();
  if (mode == MiniVisMode::Scope && !samples.empty()) {
    const std::size_t count = samples.size();
    const std::size_t s = count / W;
    for (int h = 0; h < W; ++h) {
      // Reads from the last W * s samples. With fewer than W samples s is 0 and the index equals
      // count in each column, which gives a flat line at 128.
      const std::size_t at = count - W * s + static_cast<std::size_t>(h) * s;
      const double p = at < count ? samples[at] : 128;
      // A sample of 128 lands on row 8 and 0 on row 0; 255 rounds to 16 and is clamped to 15. Row
      // 8 then gets index 18 and row 0 index 22.
      const int y =
          static_cast<int>(std::clamp(round_half_up(((p - 128) / 128) * 8 + 8), 0.0, 15.0));
      next[static_cast<std::size_t>(y * W + h)] =
          static_cast<std::uint8_t>(18 + std::min(4, std::abs(y - 8) / 2));
    }
  } else if (mode == MiniVisMode::Spectrum) {
    spectrum_bars(samples, dt, next);
  }
  if (next == pixels_) return false;
  pixels_ = next;
  return true;
}

}  // namespace vd::shell
