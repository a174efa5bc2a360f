#pragma once
// The player's 76 x 16 mini visualizer picture (spectrum bars or oscilloscope) as palette
// indices, the same picture the page's canvas drawer makes. Pure; one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vd::shell {

enum class MiniVisMode { Spectrum, Scope, Off };

// "spectrum", "scope" or "off"; nothing for any other text.
std::optional<MiniVisMode> mini_vis_mode(std::string_view text);

class MiniVisPicture {
public:
  static constexpr int WIDTH = 76;
  static constexpr int HEIGHT = 16;
  static constexpr int BARS = 19;
  static constexpr std::size_t FFT_SIZE = 512;
  // Palette entries: background, dot grid, 16 bar rows from the top, 5 scope shades, peaks.
  static constexpr int COLORS = 24;
  using Pixels = std::array<std::uint8_t, WIDTH * HEIGHT>;

  // Advances the bars by `dt` seconds and draws `samples` (unsigned 8-bit, 128 silence, newest
  // last; empty: none, the bars decay). Answers whether any pixel changed.
  bool draw(std::span<const std::uint8_t> samples, MiniVisMode mode, double dt);
  // Palette index per pixel, rows top first; background and grid before the first draw.
  const Pixels& pixels() const { return pixels_; }
  // Every bar and peak is down: drawing without samples changes nothing any more.
  bool resting() const;

private:
  void spectrum_bars(std::span<const std::uint8_t> samples, double dt, Pixels& out);

  std::array<double, BARS> height_{};
  std::array<double, BARS> peak_{};
  std::array<double, BARS> hold_{};
  Pixels pixels_ = background();

  static Pixels background();
};

// Magnitudes of the first 256 bins of a Hann-windowed 512-point transform of the newest 512
// samples (missing ones read as silence).
std::array<double, MiniVisPicture::FFT_SIZE / 2> mini_vis_spectrum(
    std::span<const std::uint8_t> samples);

}  // namespace vd::shell
