#include "audio/decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/source_texts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vd::audio {
namespace {

std::uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::int64_t saturate_i64(long double v) {
  if (v >= 9223372036854775807.0L) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0L) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

TrackDecoder::TrackDecoder(std::unique_ptr<ffmpeg::Demuxer> demuxer,
                           std::unique_ptr<ffmpeg::Decoder> decoder, std::string codec_name,
                           int stream, TimeBase time_base, std::uint32_t sample_rate)
    : demuxer_(std::move(demuxer)),
      decoder_(std::move(decoder)),
      codec_name_(std::move(codec_name)),
      stream_(stream),
      time_base_(time_base),
      sample_rate_(sample_rate) {}

std::string TrackDecoder::description() const {
  return codec_name_ + " " + std::to_string(sample_rate_) + " Hz (" + texts::FACILITY + ")";
}

Status TrackDecoder::damaged(int code) {
  if (++damaged_ > MAX_DAMAGED) return fail(texts::DAMAGED + ffmpeg::error_text(code));
  return {};
}

Result<bool> TrackDecoder::decode_to_f32(std::vector<float>& out) {
  for (;;) {
    auto got = receive_frames(out);
    if (!got) return std::move(got).take_error();
    if (*got > 0) return true;
    if (ended_) return false;

    int rc = demuxer_->read_packet(packet_);
    if (rc == AVERROR_EOF) {
      // Drain the codec: the last frames of a file come out only after the end is signalled.
      decoder_->send(nullptr);
      draining_ = true;
      continue;
    }
    if (rc < 0) return fail(demuxer_->describe(rc));
    if (packet_.get()->stream_index != stream_) continue;
    rc = decoder_->send(&packet_);
    if (rc == AVERROR_INVALIDDATA) {
      if (auto s = damaged(rc); !s) return std::move(s).take_error();
      continue;
    }
    if (rc < 0 && rc != AVERROR(EAGAIN)) return fail(ffmpeg::error_text(rc));
    if (rc == 0) damaged_ = 0;
  }
}

Result<std::size_t> TrackDecoder::receive_frames(std::vector<float>& out) {
  std::size_t appended = 0;
  for (;;) {
    int rc = decoder_->receive(frame_);
    if (rc == AVERROR(EAGAIN)) break;
    if (rc == AVERROR_EOF) {
      if (draining_) ended_ = true;
      break;
    }
    if (rc == AVERROR_INVALIDDATA) {
      if (auto s = damaged(rc); !s) return std::move(s).take_error();
      continue;
    }
    if (rc < 0) return fail(ffmpeg::error_text(rc));
    auto s = take_frame(out, appended);
    frame_.unref();
    if (!s) return std::move(s).take_error();
  }
  return appended;
}

Status TrackDecoder::take_frame(std::vector<float>& out, std::size_t& appended) {
  const AVFrame* f = frame_.get();
  if (f->nb_samples <= 0) return {};
  if (f->sample_rate < static_cast<int>(MIN_SAMPLE_RATE) ||
      f->sample_rate > static_cast<int>(MAX_SAMPLE_RATE))
    return fail(texts::BAD_RATE + std::to_string(f->sample_rate) + " Hz");
  sample_rate_ = static_cast<std::uint32_t>(f->sample_rate);

  scratch_.clear();
  const int channels = ffmpeg::append_interleaved_f32(f, scratch_);
  if (channels <= 0) return {};
  const std::size_t ch = static_cast<std::size_t>(channels);
  std::size_t frames = scratch_.size() / ch;

  if (seek_pending_) {
    seek_pending_ = false;
    std::int64_t landed = f->best_effort_timestamp;
    if (landed != AV_NOPTS_VALUE && time_base_.num != 0 && seek_target_ > landed) {
      double tb = static_cast<double>(time_base_.num) / time_base_.den;
      double late = static_cast<double>(seek_target_) - static_cast<double>(landed);
      frames_to_skip_ = saturate_u64(std::round(sample_rate_ * tb * late));
    }
  }
  std::size_t first = 0;
  if (frames_to_skip_ != 0) {
    std::uint64_t k = std::min<std::uint64_t>(frames_to_skip_, frames);
    frames_to_skip_ -= k;
    first = static_cast<std::size_t>(k);
  }
  if (first >= frames) return {};

  const float* src = scratch_.data() + first * ch;
  const std::size_t n = frames - first;
  const std::size_t base = out.size();
  out.resize(base + n * 2);
  float* dst = out.data() + base;
  if (ch <= 2) {
    for (std::size_t i = 0; i < n; ++i) {
      dst[2 * i] = src[i * ch];
      dst[2 * i + 1] = ch == 1 ? src[i] : src[i * ch + 1];
    }
  } else {
    stereo_gains(f->ch_layout, gains_);
    if (gains_.size() != ch) gains_.assign(ch, StereoGain{1.0f / ch, 1.0f / ch});
    for (std::size_t i = 0; i < n; ++i) {
      const float* frame = src + i * ch;
      float left = 0, right = 0;
      for (std::size_t c = 0; c < ch; ++c) {
        left += frame[c] * gains_[c].left;
        right += frame[c] * gains_[c].right;
      }
      dst[2 * i] = left;
      dst[2 * i + 1] = right;
    }
  }
  appended += n;
  return {};
}

Status TrackDecoder::seek_source(double seconds) {
  if (!std::isfinite(seconds) || std::fabs(std::trunc(seconds)) > 9223372036854775808.0)
    return fail(texts::BAD_POSITION);
  long double ts;
  if (time_base_.num != 0)
    ts = std::round(static_cast<long double>(seconds) * time_base_.den / time_base_.num);
  else
    ts = std::round(static_cast<long double>(seconds) * AV_TIME_BASE);
  std::int64_t target = saturate_i64(ts);
  int rc = demuxer_->seek(time_base_.num != 0 ? stream_ : -1, target);
  if (rc < 0) return fail(texts::CANNOT_SEEK + demuxer_->describe(rc));
  decoder_->flush();
  draining_ = false;
  ended_ = false;
  frames_to_skip_ = 0;
  seek_target_ = target;
  seek_pending_ = time_base_.num != 0;
  return {};
}

}  // namespace vd::audio
