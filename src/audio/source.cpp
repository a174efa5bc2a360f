#include "audio/source.h"

#include <algorithm>
#include <cerrno>

#include "audio/source_texts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace vd::audio {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || (n > 1 && c < 0xC2) || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3) {
    unsigned v = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6);
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  }
  if (n == 4) {
    unsigned v = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12);
    if (v < 0x10000 || v > 0x10FFFF) return 0;
  }
  return n;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_length(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

std::string raw_extension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool adts_header(std::span<const std::uint8_t> b, std::size_t i) {
  return b[i] == 0xFF && (b[i + 1] & 0xF6) == 0xF0 && (b[i + 2] & 0x3C) <= 0x30;
}

}  // namespace

std::string file_extension(const std::string& path) {
  std::string ext = lossy_utf8(raw_extension(path));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool has_aac_frame_pair(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n <= 7) return false;
  for (std::size_t i = 0; i < n - 7; ++i) {
    if (!adts_header(b, i)) continue;
    std::size_t high =
        (static_cast<std::size_t>(b[i + 3] & 3) << 11) | (static_cast<std::size_t>(b[i + 4]) << 3);
    if (high == 0) continue;
    std::size_t len = high | (b[i + 5] >> 5);
    if (i + len > n || n - i - len < 7) continue;
    std::size_t j = i + len;
    if (adts_header(b, j) && ((b[j + 3] & 3) | b[j + 4]) != 0) return true;
  }
  return false;
}

Result<std::size_t> PrefixedReaderSource::read(std::span<std::uint8_t> into) {
  if (!prefix_done_ && !into.empty()) {
    if (pos_ < prefix_.size()) {
      std::size_t n = std::min(into.size(), prefix_.size() - pos_);
      std::copy_n(prefix_.begin() + static_cast<std::ptrdiff_t>(pos_), n, into.begin());
      pos_ += n;
      return n;
    }
    prefix_done_ = true;
    prefix_.clear();
    prefix_.shrink_to_fit();
  }
  return reader_->read(into);
}

DecoderResult describe_file_error(const std::string& path) {
  if (file_extension(path) == "m4p") return fail(texts::COPY_PROTECTED);
  int err = 0;
  auto source = ffmpeg::open_file_source(path, &err);
  if (!source) {
    if (err == ENOENT) return fail(texts::FILE_NOT_FOUND);
    return std::move(source).take_error();
  }
  std::string ext = raw_extension(path);
  return probe_source(std::move(*source), valid_utf8(ext) ? ext : std::string());
}

DecoderResult describe_stream_error(std::unique_ptr<ByteReader> reader,
                                    const std::string& content_type) {
  std::vector<std::uint8_t> prefix(STREAM_PREFIX, 0);
  std::size_t n = 0;
  while (n < prefix.size()) {
    auto got = reader->read(std::span(prefix).subspan(n));
    if (!got) return fail(texts::STREAM_READ + got.error());
    if (*got == 0) break;
    n += *got;
  }
  if (n == 0) return fail(texts::NO_DATA);
  prefix.resize(n);

  bool aac = false;
  const bool ogg_or_flac = n >= 4 && (std::equal(prefix.begin(), prefix.begin() + 4, "OggS") ||
                                      std::equal(prefix.begin(), prefix.begin() + 4, "fLaC"));
  if (!ogg_or_flac) {
    if (n > 7 && has_aac_frame_pair(prefix)) {
      aac = true;
    } else {
      std::string head =
          lossy_utf8(std::string(prefix.begin(), prefix.begin() + std::min<std::size_t>(n, 256)));
      std::string type = content_type;
      for (auto* s : {&head, &type})
        for (char& c : *s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos)
        return fail(texts::WEB_PAGE);
      aac = type.find("aac") != std::string::npos;
    }
  }
  auto source = std::make_unique<PrefixedReaderSource>(std::move(prefix), std::move(reader));
  return probe_source(std::move(source), aac ? "aac" : "");
}

DecoderResult probe_source(std::unique_ptr<ffmpeg::InputSource> source, const std::string& hint) {
  auto demuxer = ffmpeg::Demuxer::open(std::move(source), hint);
  if (!demuxer) return fail(texts::UNRECOGNISED + demuxer.error());
  int stream = (*demuxer)->best_audio_stream();
  if (stream < 0) return fail(texts::NO_TRACK);
  const AVStream* st = (*demuxer)->context()->streams[stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
    return fail(texts::NO_CODEC);
  auto decoder = ffmpeg::Decoder::open(**demuxer, stream);
  if (!decoder) return fail(texts::CANNOT_DECODE + decoder.error());

  TimeBase tb;
  if (st->time_base.num > 0 && st->time_base.den > 0)
    tb = {static_cast<std::uint32_t>(st->time_base.num),
          static_cast<std::uint32_t>(st->time_base.den)};
  std::uint32_t rate = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 44100;
  return std::make_unique<TrackDecoder>(std::move(*demuxer), std::move(*decoder),
                                        avcodec_get_name(par->codec_id), stream, tb, rate);
}

}  // namespace vd::audio
