#pragma once
// Thin RAII layer over libavformat and libavcodec for audio. Bytes always come through our own
// AVIO context over an InputSource (an fd, or a forward-only reader); no path or address is ever
// given to libavformat, only audio demuxers are allowed and nested protocols are refused.
// FFmpeg's error codes become text here and nowhere else. Every object is used by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace vd::ffmpeg {

// Words for an FFmpeg error code, never a bare number: FFmpeg's own text, ours for the codes
// it has none for, UNKNOWN_ERROR for the rest.
std::string error_text(int code);
inline constexpr char UNKNOWN_ERROR[] = "unknown FFmpeg error";

inline constexpr std::size_t AVIO_BUFFER = 65536;
inline constexpr char NO_SEEK[] = "source does not support seeking";

// Where the AVIO context reads from.
class InputSource {
public:
  virtual ~InputSource() = default;
  // 0 means the end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
  virtual bool seekable() const { return false; }
  // Absolute byte position. The default refuses with NO_SEEK.
  virtual Result<std::int64_t> seek(std::int64_t position);
  virtual std::optional<std::int64_t> size() const { return std::nullopt; }
};

// A regular file opened read-only. FIFOs, devices and folders are refused (they could block or
// never end). `errno_out` receives the errno of a failed open (0 otherwise).
Result<std::unique_ptr<InputSource>> open_file_source(const std::string& path,
                                                      int* errno_out = nullptr);

class Packet {
public:
  Packet();
  ~Packet();
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;
  AVPacket* get() const { return p_; }
  void unref();

private:
  AVPacket* p_;
};

class Frame {
public:
  Frame();
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  AVFrame* get() const { return f_; }
  void unref();

private:
  AVFrame* f_;
};

// An opened container with its AVIO context and source.
class Demuxer {
public:
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Probes (bounded) and opens; `hint` is a file-name extension or empty. Error: FFmpeg's text,
  // or the source's own text when a read of it failed.
  static Result<std::unique_ptr<Demuxer>> open(std::unique_ptr<InputSource> source,
                                               const std::string& hint);

  AVFormatContext* context() const { return ctx_; }
  // Index of the default audio stream, or an error code (AVERROR_STREAM_NOT_FOUND...).
  int best_audio_stream() const;
  // 0, AVERROR_EOF at the end, AVERROR_INPUT_CHANGED when the stream goes on in another codec
  // (a chained Ogg stream whose next link is not the first link's codec), or another code.
  int read_packet(Packet& packet);
  // Text for a read_packet/seek error: the source's own failure when it had one.
  std::string describe(int code) const;
  // Seeks the stream to the timestamp (its time base) or the key frame before it.
  int seek(int stream, std::int64_t timestamp);

  struct Io;

private:
  Demuxer() = default;
  std::unique_ptr<Io> io_;
  AVIOContext* avio_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
  bool delivered_ = false;  // a packet has been read
};

// A decoder for one stream of a demuxer.
class Decoder {
public:
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  static Result<std::unique_ptr<Decoder>> open(const Demuxer& demuxer, int stream);

  AVCodecContext* context() const { return ctx_; }
  // avcodec_send_packet / receive_frame; null packet starts draining.
  int send(const Packet* packet);
  int receive(Frame& frame);
  void flush();

private:
  Decoder() = default;
  AVCodecContext* ctx_ = nullptr;
};

// The frame's samples as interleaved 32-bit floats, appended to `out`. Returns the channel
// count (0 for an unknown sample format).
int append_interleaved_f32(const AVFrame* frame, std::vector<float>& out);

}  // namespace vd::ffmpeg
