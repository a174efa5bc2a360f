/*
 * Turns the packets of one audio stream into interleaved stereo floats. decode_to_f32 first
 * collects the frames the codec has ready, and feeds it another packet only when there were none,
 * until samples come out or the stream ends. Each frame goes through take_frame, which checks the
 * rate, drops samples that lie before a seek target and mixes to two channels. seek_source only
 * moves the demuxer and records the target; the first frame decoded afterwards works out how much
 * to skip.
 */
#include "audio/decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/source_texts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vd::audio {
namespace {

// Casting a double outside the target range is undefined, so the ends are clamped first; writing
// the test as !(v > 0) sends NaN to 0 along with negative values.
std::uint64_t saturate_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Clamps for the same reason: a seek to 1e15 s with a time base of 1/90000 gives 9e19 ticks, which
// becomes the largest 64-bit value.
std::int64_t saturate_i64(long double v) {
  if (v >= 9223372036854775807.0L) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0L) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Mono and stereo frames of the common sample formats straight into interleaved floats, `scale`
// times each sample (mono given twice).

#if defined(__SSE2__)
__m128 load4(const float* p) { return _mm_loadu_ps(p); }
__m128 load4(const std::int32_t* p) {
  return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

// Planar left and right planes (the same plane for mono).
template <class T>
void put_planes(const T* l, const T* r, std::size_t n, float scale, float* dst) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 k = _mm_set1_ps(scale);
  if constexpr (std::is_same_v<T, std::int16_t>) {
    for (; i + 8 <= n; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
      // SSE2 has no direct 16 to 32 bit sign extension, so each sample is doubled into both halves
      // and shifted down: -2 is 0xFFFE, becomes 0xFFFEFFFE, and the arithmetic shift by 16 leaves
      // -2.
      const __m128 a0 =
          _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16)), k);
      const __m128 a1 =
          _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16)), k);
      const __m128 b0 =
          _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16)), k);
      const __m128 b1 =
          _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16)), k);
      // With a0 holding L0 to L3 and b0 holding R0 to R3, the low unpack gives L0 R0 L1 R1 and the
      // high one L2 R2 L3 R3.
      _mm_storeu_ps(dst + 2 * i, _mm_unpacklo_ps(a0, b0));
      _mm_storeu_ps(dst + 2 * i + 4, _mm_unpackhi_ps(a0, b0));
      _mm_storeu_ps(dst + 2 * i + 8, _mm_unpacklo_ps(a1, b1));
      _mm_storeu_ps(dst + 2 * i + 12, _mm_unpackhi_ps(a1, b1));
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      const __m128 a = _mm_mul_ps(load4(l + i), k), b = _mm_mul_ps(load4(r + i), k);
      _mm_storeu_ps(dst + 2 * i, _mm_unpacklo_ps(a, b));
      _mm_storeu_ps(dst + 2 * i + 4, _mm_unpackhi_ps(a, b));
    }
  }
#endif
  // Finishes what the vector loop left, or does all the work without SSE2: of 19 16-bit frames,
  // two blocks take 16 and this loop takes 3.
  for (; i < n; ++i) {
    dst[2 * i] = static_cast<float>(l[i]) * scale;
    dst[2 * i + 1] = static_cast<float>(r[i]) * scale;
  }
}

// Packed stereo: a straight conversion of 2 n samples.
template <class T>
void put_packed(const T* s, std::size_t n, float scale, float* dst) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 k = _mm_set1_ps(scale);
  if constexpr (std::is_same_v<T, std::int16_t>) {
    for (; i + 8 <= n; i += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_ps(dst + i,
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16)), k));
      _mm_storeu_ps(dst + i + 4,
                    _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16)), k));
    }
  } else {
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, _mm_mul_ps(load4(s + i), k));
  }
#endif
  for (; i < n; ++i) dst[i] = static_cast<float>(s[i]) * scale;
}

template <class T>
void put_stereo(const AVFrame* f, bool planar, std::size_t ch, std::size_t first, std::size_t n,
                float scale, float* dst) {
  auto plane = [f](std::size_t c) { return reinterpret_cast<const T*>(f->extended_data[c]); };
  if (planar) {
    // For mono, ch - 1 is 0, so both sides read the same plane and the sample is doubled.
    put_planes(plane(0) + first, plane(ch - 1) + first, n, scale, dst);
  } else if (ch == 2) {
    // Here offsets and counts are in samples, not frames: skipping 10 frames starts at sample 20.
    put_packed(plane(0) + 2 * first, 2 * n, scale, dst);
  } else {
    put_planes(plane(0) + first, plane(0) + first, n, scale, dst);
  }
}

// Mono and stereo frames of 16-bit, 32-bit and float samples, the formats decoders give.
bool common_format(const AVFrame* f) {
  // Reducing to the packed format lets one comparison cover both layouts, so S16 and planar S16P
  // both pass.
  const auto packed = av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format));
  return f->ch_layout.nb_channels >= 1 && f->ch_layout.nb_channels <= 2 &&
         (packed == AV_SAMPLE_FMT_S16 || packed == AV_SAMPLE_FMT_S32 ||
          packed == AV_SAMPLE_FMT_FLT);
}

// The same values as ffmpeg::append_interleaved_f32 gives (the scales are powers of two).
void put_common_format(const AVFrame* f, std::size_t first, std::size_t n, float* dst) {
  const auto ch = static_cast<std::size_t>(f->ch_layout.nb_channels);
  const auto fmt = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt) != 0;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_S16:
      return put_stereo<std::int16_t>(f, planar, ch, first, n, 1.0f / 32768.0f, dst);
    case AV_SAMPLE_FMT_S32:
      return put_stereo<std::int32_t>(f, planar, ch, first, n, 1.0f / 2147483648.0f, dst);
    // Only float can reach this branch, provided the caller has checked common_format first.
    default:
      return put_stereo<float>(f, planar, ch, first, n, 1.0f, dst);
  }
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
  // MAX_DAMAGED refusals are tolerated and the next one fails. decode_to_f32 resets the count
  // whenever the codec accepts a packet.
  if (++damaged_ > MAX_DAMAGED) return fail(texts::DAMAGED + ffmpeg::error_text(code));
  return {};
}

// Any packet the codec refuses counts as damaged: a frame cut at the start of a stream comes back
// with codes of the codec's own (AAC's header parser, "not yet implemented"), not only as invalid
// data. Running out of memory, or a codec already drained, is no fault of the packet.
Status TrackDecoder::refused(int code) {
  if (code == AVERROR(ENOMEM) || code == AVERROR_EOF)
    return fail(texts::DECODING_FAILED + ffmpeg::error_text(code));
  return damaged(code);
}

// Appends to `out` without clearing it. True means at least one stereo frame was added, false
// means the stream has ended.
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
    if (rc == AVERROR_INPUT_CHANGED) return fail(texts::FORMAT_CHANGED);
    if (rc < 0) return fail(demuxer_->describe(rc));
    // Packets of other streams in the file, such as cover art, are passed over.
    if (packet_.get()->stream_index != stream_) continue;
    rc = decoder_->send(&packet_);
    if (rc == 0) {
      damaged_ = 0;
    } else if (rc != AVERROR(EAGAIN)) {
      if (auto s = refused(rc); !s) return std::move(s).take_error();
    }
  }
}

Result<std::size_t> TrackDecoder::receive_frames(std::vector<float>& out) {
  std::size_t appended = 0;
  for (;;) {
    int rc = decoder_->receive(frame_);
    if (rc == AVERROR(EAGAIN)) break;
    if (rc == AVERROR_EOF) {
      // End of stream counts only once the drain has begun; the frames still held in the codec
      // have all been received by then.
      if (draining_) ended_ = true;
      break;
    }
    if (rc < 0) {
      if (auto s = refused(rc); !s) return std::move(s).take_error();
      continue;
    }
    auto s = take_frame(out, appended);
    // Released before the status is checked, so the frame is let go on the error path too.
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
  // The rate follows the stream and may change between frames; it is set before the seek
  // arithmetic below, which depends on it.
  sample_rate_ = static_cast<std::uint32_t>(f->sample_rate);

  // Mono and stereo frames of the usual formats go straight into `out`; the others through
  // an interleaved copy of all their channels.
  const bool direct = common_format(f);
  std::size_t ch = 0, frames = 0;
  if (direct) {
    ch = static_cast<std::size_t>(f->ch_layout.nb_channels);
    frames = static_cast<std::size_t>(f->nb_samples);
  } else {
    scratch_.clear();
    const int channels = ffmpeg::append_interleaved_f32(f, scratch_);
    if (channels <= 0) return {};
    ch = static_cast<std::size_t>(channels);
    frames = scratch_.size() / ch;
  }

  if (seek_pending_) {
    seek_pending_ = false;
    std::int64_t landed = f->best_effort_timestamp;
    // A seek may land before its target, and the gap is dropped here. With a time base of 1/1000,
    // target 5000, landing 4980 and 44100 Hz, 20 ticks make 882 frames to skip. A frame without a
    // timestamp, or at or past the target, skips nothing.
    if (landed != AV_NOPTS_VALUE && time_base_.num != 0 && seek_target_ > landed) {
      double tb = static_cast<double>(time_base_.num) / time_base_.den;
      double late = static_cast<double>(seek_target_) - static_cast<double>(landed);
      frames_to_skip_ = saturate_u64(std::round(sample_rate_ * tb * late));
    }
  }
  std::size_t first = 0;
  if (frames_to_skip_ != 0) {
    // The skip can span several decoded frames: of 882 with 576 samples each, the first is dropped
    // whole and the second starts at 306.
    std::uint64_t k = std::min<std::uint64_t>(frames_to_skip_, frames);
    frames_to_skip_ -= k;
    first = static_cast<std::size_t>(k);
  }
  if (first >= frames) return {};

  const std::size_t n = frames - first;
  const std::size_t base = out.size();
  out.resize(base + n * 2);
  float* dst = out.data() + base;
  if (direct) {
    put_common_format(f, first, n, dst);
    appended += n;
    return {};
  }
  const float* src = scratch_.data() + first * ch;
  if (ch <= 2) {
    for (std::size_t i = 0; i < n; ++i) {
      dst[2 * i] = src[i * ch];
      dst[2 * i + 1] = ch == 1 ? src[i] : src[i * ch + 1];
    }
  } else {
    stereo_gains(f->ch_layout, gains_);
    // If the gains do not match the channel count, each channel gets an equal share, so six
    // channels at full scale still sum to 1.0.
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
  // Converts seconds to stream ticks: 12.5 s at 1/44100 is 551250. Without a time base the target
  // is in AV_TIME_BASE units, 12500000 here, which goes with stream index -1 below.
  if (time_base_.num != 0)
    ts = std::round(static_cast<long double>(seconds) * time_base_.den / time_base_.num);
  else
    ts = std::round(static_cast<long double>(seconds) * AV_TIME_BASE);
  std::int64_t target = saturate_i64(ts);
  int rc = demuxer_->seek(time_base_.num != 0 ? stream_ : -1, target);
  if (rc < 0) return fail(texts::CANNOT_SEEK + demuxer_->describe(rc));
  // Reached only when the demuxer has moved. The flush discards audio from the old position and
  // lets a drained codec take packets again; clearing both flags lets playback resume after the
  // end was reached.
  decoder_->flush();
  draining_ = false;
  ended_ = false;
  frames_to_skip_ = 0;
  seek_target_ = target;
  // Without a time base the landing point cannot be compared with the target, so no samples are
  // skipped.
  seek_pending_ = time_base_.num != 0;
  return {};
}

}  // namespace vd::audio
