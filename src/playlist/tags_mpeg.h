#pragma once
// The length of an MPEG audio stream from its frame headers, for files whose first frame carries
// no Xing/Info or VBRI header: the tag library then guesses the length from the first frame's
// bit rate, which is wrong for variable bit rates. Nothing is decoded.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vd::playlist {

struct MpegFrameHeader {
  int version = 0;  // 1, 2, or 25 for MPEG 2.5
  int layer = 0;    // 1 to 3
  std::uint32_t sample_rate = 0;
  std::uint32_t kbps = 0;
  std::uint32_t samples = 0;  // per frame
  std::uint32_t length = 0;   // bytes, header included
};

// The header of a frame starting with these four bytes; nothing for free-format or reserved
// values.
std::optional<MpegFrameHeader> parse_mpeg_frame_header(std::span<const std::uint8_t, 4> bytes);

// Reads up to into.size() bytes at `offset`; the count read (0 at the end).
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

struct MpegLength {
  double seconds = 0;
  std::uint32_t kbps = 0;  // the average over the frames
};

// The stream's real length when its bit rate varies, measured from `first` (the first frame) to
// `end`; nothing when the frames all share one bit rate (the guess from it holds), or when no run
// of frames is found. Reads at most `budget` bytes.
std::optional<MpegLength> measure_variable_mpeg(const ReadAt& read, std::uint64_t first,
                                                std::uint64_t end, std::uint64_t budget);

}  // namespace vd::playlist
