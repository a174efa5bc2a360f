#pragma once
// Turning a file path or a station stream into a TrackDecoder, with the short failure texts the
// player shows after the entry's name. Any thread; the decoder then belongs to that thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/byte_reader.h"
#include "audio/decoder.h"
#include "util/result.h"
#include "wrap/ffmpeg.h"

namespace vd::audio {

// Bytes read from a station stream for sniffing, served again before the rest.
inline constexpr std::size_t STREAM_PREFIX = 8192;

using DecoderResult = Result<std::unique_ptr<TrackDecoder>>;

// A file: "m4p" refused unopened, "file not found", the system's text, or probe_source's texts.
// Only regular files are opened (a FIFO or a device would block or never end).
DecoderResult describe_file_error(const std::string& path);
// A station stream (taken over; dropped on failure) and its content type.
DecoderResult describe_stream_error(std::unique_ptr<ByteReader> reader,
                                    const std::string& content_type);
// Probes `source` with an optional extension hint and opens the default audio track.
DecoderResult probe_source(std::unique_ptr<ffmpeg::InputSource> source, const std::string& hint);

// The lower-cased extension of a path's file name (invalid UTF-8 replaced), empty when none.
std::string file_extension(const std::string& path);
// True when the bytes hold two ADTS frame headers one frame length apart.
bool has_aac_frame_pair(std::span<const std::uint8_t> b);

// Serves the sniffed prefix, then reads on from the station reader. Never seekable.
class PrefixedReaderSource final : public ffmpeg::InputSource {
public:
  PrefixedReaderSource(std::vector<std::uint8_t> prefix, std::unique_ptr<ByteReader> reader)
      : prefix_(std::move(prefix)), reader_(std::move(reader)) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override;

private:
  std::vector<std::uint8_t> prefix_;
  std::size_t pos_ = 0;
  bool prefix_done_ = false;
  std::unique_ptr<ByteReader> reader_;
};

}  // namespace vd::audio
