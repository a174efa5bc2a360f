#pragma once
// One audio track of a file or station stream, decoded a packet at a time into interleaved
// stereo 32-bit floats at the track's own rate. Made by probe_source (audio/source.h); used by
// the thread that opened it only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/downmix.h"
#include "util/result.h"
#include "wrap/ffmpeg.h"

namespace vd::audio {

// Damaged packets in a row that are skipped before decoding gives up.
inline constexpr std::uint32_t MAX_DAMAGED = 100;
// Rates outside this range are refused: they would make the resampler's tables absurd.
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 1000;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 768000;

struct TimeBase {
  std::uint32_t num = 0;  // 0: the track has none
  std::uint32_t den = 1;
};

class TrackDecoder {
public:
  TrackDecoder(std::unique_ptr<ffmpeg::Demuxer> demuxer, std::unique_ptr<ffmpeg::Decoder> decoder,
               std::string codec_name, int stream, TimeBase time_base, std::uint32_t sample_rate);

  // Appends the next packet's samples (left, right, ...) to `out`. True: more may follow;
  // false: the end (the codec has been drained; nothing appended); or a failure text.
  Result<bool> decode_to_f32(std::vector<float>& out);

  // Hz of the last decoded buffer (the track's declared rate, or 44,100, before the first).
  std::uint32_t sample_rate() const { return sample_rate_; }
  // "{codec} {rate} Hz (FFmpeg)".
  std::string description() const;
  // Moves to `seconds`; the frames between where the container lands and the asked time are
  // dropped from the next decoded audio.
  Status seek_source(double seconds);

private:
  Result<std::size_t> receive_frames(std::vector<float>& out);
  Status take_frame(std::vector<float>& out, std::size_t& appended);
  Status damaged(int code);
  Status refused(int code);

  std::unique_ptr<ffmpeg::Demuxer> demuxer_;
  std::unique_ptr<ffmpeg::Decoder> decoder_;
  std::string codec_name_;
  int stream_;
  TimeBase time_base_;
  std::uint32_t sample_rate_;
  std::uint64_t frames_to_skip_ = 0;
  std::int64_t seek_target_ = 0;
  bool seek_pending_ = false;
  std::uint32_t damaged_ = 0;
  bool draining_ = false;
  bool ended_ = false;
  ffmpeg::Packet packet_;
  ffmpeg::Frame frame_;
  std::vector<float> scratch_;
  std::vector<StereoGain> gains_;  // per channel of the last frame wider than stereo
};

}  // namespace vd::audio
