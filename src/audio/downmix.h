#pragma once
// Stereo gains for each channel of a decoded layout: mono on both sides, stereo as it is, and
// every wider layout mixed down (centre and surrounds at -3 dB into both sides or their own, the
// low-frequency channels left out), scaled so that a full-scale input cannot clip.

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace vd::audio {

struct StereoGain {
  float left = 0;
  float right = 0;
};

// -3 dB.
inline constexpr float MIX_LEVEL = 0.70710678f;

// One gain pair per channel of `layout`, in channel order. A layout of unspecified order is read
// as the usual layout for its channel count.
void stereo_gains(const AVChannelLayout& layout, std::vector<StereoGain>& out);

}  // namespace vd::audio
