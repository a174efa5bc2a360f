/*
 * Turns a channel layout into left and right gains for its channels. Mono and stereo get fixed
 * pairs from the channel count alone; wider layouts have each channel's place looked up, and the
 * pairs are then scaled down together if either side adds up to more than one.
 */
#include "audio/downmix.h"

#include <algorithm>

namespace vd::audio {
namespace {

StereoGain gain_of(AVChannel c) {
  switch (c) {
    case AV_CHAN_FRONT_LEFT:
    case AV_CHAN_STEREO_LEFT:
      return {1.0f, 0.0f};
    case AV_CHAN_FRONT_RIGHT:
    case AV_CHAN_STEREO_RIGHT:
      return {0.0f, 1.0f};
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2:
      return {0.0f, 0.0f};
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_TOP_FRONT_LEFT:
    case AV_CHAN_TOP_BACK_LEFT:
    case AV_CHAN_WIDE_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT:
    case AV_CHAN_TOP_SIDE_LEFT:
    case AV_CHAN_BOTTOM_FRONT_LEFT:
      return {MIX_LEVEL, 0.0f};
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_TOP_FRONT_RIGHT:
    case AV_CHAN_TOP_BACK_RIGHT:
    case AV_CHAN_WIDE_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT:
    case AV_CHAN_TOP_SIDE_RIGHT:
    case AV_CHAN_BOTTOM_FRONT_RIGHT:
      return {0.0f, MIX_LEVEL};
    default:
      // Centre channels, and channels of no known place, go to both sides.
      return {MIX_LEVEL, MIX_LEVEL};
  }
}

}  // namespace

void stereo_gains(const AVChannelLayout& layout, std::vector<StereoGain>& out) {
  out.clear();
  const int channels = layout.nb_channels;
  if (channels <= 0) return;
  if (channels == 1) {
    out.push_back({1.0f, 1.0f});
    return;
  }
  if (channels == 2) {
    out.push_back({1.0f, 0.0f});
    out.push_back({0.0f, 1.0f});
    return;
  }
  AVChannelLayout guessed{};
  const AVChannelLayout* known = &layout;
  // Without an order there are no places to look up, so the default layout for the count is used.
  if (layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&guessed, channels);
    known = &guessed;
  }
  float left = 0, right = 0;
  for (int i = 0; i < channels; ++i) {
    StereoGain g = gain_of(av_channel_layout_channel_from_index(known, static_cast<unsigned>(i)));
    left += g.left;
    right += g.right;
    out.push_back(g);
  }
  av_channel_layout_uninit(&guessed);
  const float sum = std::max(left, right);
  // With front, centre, low-frequency and back channels (5.1) a side adds up to 1 + 0.707 + 0.707
  // = 2.414, so front becomes 0.414 and centre 0.293. One divisor for both sides keeps their
  // balance.
  if (sum > 1.0f) {
    for (auto& g : out) {
      g.left /= sum;
      g.right /= sum;
    }
  }
}

}  // namespace vd::audio
