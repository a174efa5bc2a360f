#include "wrap/ffmpeg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "util/files.h"
#include "wrap/lazy.h"

namespace vd::ffmpeg {
namespace {

// Audio demuxers only; a container of any other kind is refused before it is opened.
constexpr char AUDIO_DEMUXERS[] =
    "aac,ac3,aiff,amr,ape,asf,au,caf,dsf,dts,eac3,flac,loas,matroska,mov,mp3,mpc,mpc8,ogg,tta,"
    "w64,wav,wv";
constexpr int PROBE_LIMIT = 1 << 20;
constexpr std::int64_t ANALYZE_LIMIT_US = 5'000'000;

// No audio source needs one allocation this big (the probe reads 1 MiB, packets are far
// smaller; the largest is the sample index of a long MP4, 24 bytes a packet, about 37 MB for a
// 10-hour audiobook); damaged or hostile headers ask for hundreds of MB. Process-wide.
constexpr std::size_t MAX_SINGLE_ALLOC = 64u << 20;
// The largest chunk before the audio data a RIFF file may declare (room for an ID3 chunk with
// a cover).
constexpr std::uint32_t MAX_RIFF_CHUNK = 16u << 20;

void set_up_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(MAX_SINGLE_ALLOC);
  });
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The chunks of a RIFF WAVE header up to the audio data, as far as the probed bytes show them:
// the demuxer trusts their sizes and allocates what they say. The data chunk may be any size.
bool riff_sizes_plausible(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return true;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    if (std::memcmp(b.data() + at, "data", 4) == 0) return true;
    std::uint32_t size = le32(b.data() + at + 4);
    if (size > MAX_RIFF_CHUNK) return false;
    at += 8 + size + (size & 1);
  }
  return true;
}

// The AAC and AC-3 frame header parsers' own codes: decoders hand them on as they are, and
// av_strerror has no text for them.
struct NamedError {
  int code;
  const char* text;
};
constexpr NamedError HEADER_ERRORS[] = {
    {-0x1030c0a, "damaged frame header (no sync word)"},
    {-0x2030c0a, "damaged frame header (unknown bitstream id)"},
    {-0x3030c0a, "damaged frame header (bad sample rate)"},
    {-0x4030c0a, "damaged frame header (bad frame size)"},
    {-0x5030c0a, "damaged frame header (bad frame type)"},
    {-0x6030c0a, "damaged frame header (checksum mismatch)"},
    {-0x7030c0a, "damaged frame header (bad channel configuration)"},
};

class FdSource final : public InputSource {
public:
  FdSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~FdSource() override { ::close(fd_); }

  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    for (;;) {
      ssize_t n = ::read(fd_, into.data(), into.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(std::system_category().message(errno));
    }
  }
  bool seekable() const override { return true; }
  Result<std::int64_t> seek(std::int64_t position) override {
    off_t at = ::lseek(fd_, static_cast<off_t>(position), SEEK_SET);
    if (at < 0) return fail(std::system_category().message(errno));
    return static_cast<std::int64_t>(at);
  }
  std::optional<std::int64_t> size() const override { return size_; }

private:
  int fd_;
  std::int64_t size_;
};

// Nested opens (references to other files or addresses inside a container) are refused.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

template <class T>
void put_interleaved(const AVFrame* f, int channels, bool planar, std::vector<float>& out,
                     float (*conv)(T)) {
  const std::size_t frames = static_cast<std::size_t>(f->nb_samples);
  const std::size_t base = out.size();
  out.resize(base + frames * static_cast<std::size_t>(channels));
  float* dst = out.data() + base;
  if (planar) {
    for (int c = 0; c < channels; ++c) {
      const T* src = reinterpret_cast<const T*>(f->extended_data[c]);
      for (std::size_t i = 0; i < frames; ++i) dst[i * channels + c] = conv(src[i]);
    }
  } else {
    const T* src = reinterpret_cast<const T*>(f->extended_data[0]);
    for (std::size_t i = 0; i < frames * channels; ++i) dst[i] = conv(src[i]);
  }
}

}  // namespace

std::string error_text(int code) {
  for (const auto& known : HEADER_ERRORS)
    if (known.code == code) return known.text;
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return UNKNOWN_ERROR;
  return buf;
}

Result<std::int64_t> InputSource::seek(std::int64_t) { return fail(NO_SEEK); }

Result<std::unique_ptr<InputSource>> open_file_source(const std::string& path, int* errno_out) {
  auto fd = open_regular_file(path, errno_out);
  if (!fd) return std::move(fd).take_error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fail(std::system_category().message(errno));
  return std::unique_ptr<InputSource>(std::make_unique<FdSource>(fd->release(), st.st_size));
}

Packet::Packet() : p_(av_packet_alloc()) {
  if (!p_) throw std::bad_alloc();
}
Packet::~Packet() { av_packet_free(&p_); }
void Packet::unref() { av_packet_unref(p_); }

Frame::Frame() : f_(av_frame_alloc()) {
  if (!f_) throw std::bad_alloc();
}
Frame::~Frame() { av_frame_free(&f_); }
void Frame::unref() { av_frame_unref(f_); }

struct Demuxer::Io {
  std::unique_ptr<InputSource> source;
  std::int64_t position = 0;
  std::string error;

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<Io*>(opaque);
    if (size <= 0) return 0;
    auto got = io->source->read({buf, static_cast<std::size_t>(size)});
    if (!got) {
      io->error = got.error();
      return AVERROR(EIO);
    }
    if (*got == 0) return AVERROR_EOF;
    io->position += static_cast<std::int64_t>(*got);
    return static_cast<int>(*got);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    auto size = io->source->size();
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size ? *size : AVERROR(ENOSYS);
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target = io->position + offset;
    if (whence == SEEK_END) {
      if (!size) return AVERROR(ENOSYS);
      target = *size + offset;
    }
    if (target < 0) return AVERROR(EINVAL);
    auto at = io->source->seek(target);
    if (!at) {
      io->error = at.error();
      return AVERROR(EIO);
    }
    io->position = *at;
    return *at;
  }
};

Demuxer::~Demuxer() {
  if (ctx_) avformat_close_input(&ctx_);
  if (avio_) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
}

Result<std::unique_ptr<Demuxer>> Demuxer::open(std::unique_ptr<InputSource> source,
                                               const std::string& hint) {
  if (auto loaded = wrap::ffmpeg_loaded(); !loaded) return fail(loaded.error());
  set_up_ffmpeg();
  std::unique_ptr<Demuxer> d(new Demuxer());
  d->io_ = std::make_unique<Io>();
  d->io_->source = std::move(source);
  bool seekable = d->io_->source->seekable();

  auto* buffer = static_cast<unsigned char*>(av_malloc(AVIO_BUFFER));
  if (!buffer) return fail("out of memory");
  d->avio_ = avio_alloc_context(buffer, static_cast<int>(AVIO_BUFFER), 0, d->io_.get(), &Io::read,
                                nullptr, seekable ? &Io::seek : nullptr);
  if (!d->avio_) {
    av_free(buffer);
    return fail("out of memory");
  }
  d->avio_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;

  // The name only lends its extension to the probe; nothing is opened by it.
  std::string name = hint.empty() ? std::string() : "input." + hint;
  const AVInputFormat* format = nullptr;
  int rc = av_probe_input_buffer2(d->avio_, &format, name.c_str(), nullptr, 0, PROBE_LIMIT);
  if (rc < 0) return fail(d->describe(rc));
  if (!format || av_match_list(format->name, AUDIO_DEMUXERS, ',') <= 0)
    return fail(std::string("not an audio format (") + (format ? format->name : "?") + ")");
  // The probe leaves its bytes in the context's buffer, read from the start again.
  if (!riff_sizes_plausible(std::span<const std::uint8_t>(
          d->avio_->buf_ptr, static_cast<std::size_t>(d->avio_->buf_end - d->avio_->buf_ptr))))
    return fail("damaged header (a chunk larger than the file could hold)");

  d->ctx_ = avformat_alloc_context();
  if (!d->ctx_) return fail("out of memory");
  d->ctx_->pb = d->avio_;
  d->ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  d->ctx_->io_open = &refuse_open;
  d->ctx_->probesize = PROBE_LIMIT;
  d->ctx_->max_analyze_duration = ANALYZE_LIMIT_US;
  d->ctx_->format_whitelist = av_strdup(AUDIO_DEMUXERS);
  d->ctx_->protocol_whitelist = av_strdup("none");
  rc = avformat_open_input(&d->ctx_, "", format, nullptr);
  if (rc < 0) {
    d->ctx_ = nullptr;  // freed by avformat_open_input
    return fail(d->describe(rc));
  }
  // Attached pictures (covers) are not played: their streams are never read or decoded, so a
  // cover that claims a huge size costs nothing.
  for (unsigned i = 0; i < d->ctx_->nb_streams; ++i) {
    AVStream* st = d->ctx_->streams[i];
    if ((st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
        st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
      st->discard = AVDISCARD_ALL;
  }
  // Fills in parameters raw streams only show in their packets; a failure here is not final,
  // the decoder sees the real problem.
  rc = avformat_find_stream_info(d->ctx_, nullptr);
  if (rc < 0 && !d->io_->error.empty()) return fail(d->io_->error);
  return d;
}

int Demuxer::best_audio_stream() const {
  return av_find_best_stream(ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

int Demuxer::read_packet(Packet& packet) {
  packet.unref();
  int rc = av_read_frame(ctx_, packet.get());
  // The Ogg demuxer follows a chained link of the same codec in place (the decoder then reads
  // the new headers), but refuses a link of another codec with EINVAL, the only EINVAL it gives
  // once data has flowed; it cannot go on past it.
  if (rc == AVERROR(EINVAL) && delivered_ && std::strcmp(ctx_->iformat->name, "ogg") == 0)
    return AVERROR_INPUT_CHANGED;
  if (rc == 0) delivered_ = true;
  return rc;
}

std::string Demuxer::describe(int code) const {
  if (io_ && !io_->error.empty()) return io_->error;
  return error_text(code);
}

int Demuxer::seek(int stream, std::int64_t timestamp) {
  if (!io_->source->seekable()) {
    io_->error = NO_SEEK;
    return AVERROR(ENOSYS);
  }
  return avformat_seek_file(ctx_, stream, INT64_MIN, timestamp, timestamp, 0);
}

Decoder::~Decoder() {
  if (ctx_) avcodec_free_context(&ctx_);
}

Result<std::unique_ptr<Decoder>> Decoder::open(const Demuxer& demuxer, int stream) {
  AVStream* st = demuxer.context()->streams[stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail(error_text(AVERROR_DECODER_NOT_FOUND));
  std::unique_ptr<Decoder> d(new Decoder());
  d->ctx_ = avcodec_alloc_context3(codec);
  if (!d->ctx_) return fail("out of memory");
  int rc = avcodec_parameters_to_context(d->ctx_, st->codecpar);
  if (rc < 0) return fail(error_text(rc));
  d->ctx_->pkt_timebase = st->time_base;
  d->ctx_->thread_count = 1;
  rc = avcodec_open2(d->ctx_, codec, nullptr);
  if (rc < 0) return fail(error_text(rc));
  return d;
}

int Decoder::send(const Packet* packet) {
  return avcodec_send_packet(ctx_, packet ? packet->get() : nullptr);
}
int Decoder::receive(Frame& frame) { return avcodec_receive_frame(ctx_, frame.get()); }
void Decoder::flush() { avcodec_flush_buffers(ctx_); }

int append_interleaved_f32(const AVFrame* f, std::vector<float>& out) {
  int channels = f->ch_layout.nb_channels;
  if (channels <= 0 || f->nb_samples <= 0) return channels > 0 ? channels : 0;
  auto fmt = static_cast<AVSampleFormat>(f->format);
  bool planar = av_sample_fmt_is_planar(fmt) != 0;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      put_interleaved<std::uint8_t>(f, channels, planar, out, [](std::uint8_t v) {
        return (static_cast<float>(v) - 128.0f) / 128.0f;
      });
      break;
    case AV_SAMPLE_FMT_S16:
      put_interleaved<std::int16_t>(f, channels, planar, out, [](std::int16_t v) {
        return static_cast<float>(v) / 32768.0f;
      });
      break;
    case AV_SAMPLE_FMT_S32:
      put_interleaved<std::int32_t>(f, channels, planar, out, [](std::int32_t v) {
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
      });
      break;
    case AV_SAMPLE_FMT_S64:
      put_interleaved<std::int64_t>(f, channels, planar, out, [](std::int64_t v) {
        return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
      });
      break;
    case AV_SAMPLE_FMT_FLT:
      put_interleaved<float>(f, channels, planar, out, [](float v) { return v; });
      break;
    case AV_SAMPLE_FMT_DBL:
      put_interleaved<double>(f, channels, planar, out,
                              [](double v) { return static_cast<float>(v); });
      break;
    default:
      return 0;
  }
  return channels;
}

}  // namespace vd::ffmpeg
