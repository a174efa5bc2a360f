/*
 * Checks that error_text turns FFmpeg's codes into words, from FFmpeg's own messages, from system
 * errors and from texts of its own, with one fallback.
 */
#include "wrap/ffmpeg.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace vd::ffmpeg {
namespace {

// The last two codes have no known text, one a plain number and one a well-formed tag, and both
// must give UNKNOWN_ERROR rather than an empty string.
TEST(FfmpegErrorText, EveryCodeGetsWords) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
      {AVERROR(ENOMEM), "Cannot allocate memory"},
      // The AAC header parser's codes, met when a live stream is joined mid-frame.
      {-50531338, "damaged frame header (bad sample rate)"},
      {-67308554, "damaged frame header (bad frame size)"},
      {-0x1030c0a, "damaged frame header (no sync word)"},
      {-0x7030c0a, "damaged frame header (bad channel configuration)"},
      {-123456789, UNKNOWN_ERROR},
      {FFERRTAG('x', 'y', 'z', 'w'), UNKNOWN_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace vd::ffmpeg
