/*
 * Measures raw ADTS audio by hopping from one frame header to the next, without decoding. Both
 * entry points skip a leading ID3v2 tag and leave the stream at offset 0. The walk ends at the
 * first bytes that are no valid header, so audio beyond them is not counted.
 */
#include "playlist/tags_adts.h"

#include <array>

namespace vd::playlist {
namespace {

constexpr std::array<std::uint32_t, 13> ADTS_RATES = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

unsigned char byte_at(const TagLib::ByteVector& v, unsigned i) {
  return static_cast<unsigned char>(v[i]);
}

// Offset of the audio after a leading ID3v2 tag.
long audio_start(TagLib::IOStream& stream) {
  stream.seek(0);
  TagLib::ByteVector h = stream.readBlock(10);
  if (h.size() < 10 || !h.startsWith("ID3")) return 0;
  long size = 0;
  // Seven bits per byte, high first: 00 00 02 01 gives 2 * 128 + 1 = 257.
  for (unsigned i = 6; i < 10; ++i) size = (size << 7) | (byte_at(h, i) & 0x7F);
  bool footer = (byte_at(h, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

// The mask ignores the version and protection bits but wants layer 0, which tells ADTS from MP3
// frames.
bool adts_header(const TagLib::ByteVector& h) {
  return h.size() >= 7 && byte_at(h, 0) == 0xFF && (byte_at(h, 1) & 0xF6) == 0xF0;
}

}  // namespace

bool looks_like_adts(TagLib::IOStream& stream) {
  long start = audio_start(stream);
  stream.seek(start);
  bool yes = adts_header(stream.readBlock(7));
  stream.seek(0);
  return yes;
}

std::optional<AdtsInfo> read_adts_info(TagLib::IOStream& stream) {
  long pos = audio_start(stream);
  const long length = stream.length();
  std::uint64_t samples = 0, bytes = 0;
  std::uint32_t rate = 0;
  while (pos + 7 <= length) {
    stream.seek(pos);
    TagLib::ByteVector h = stream.readBlock(7);
    if (!adts_header(h)) break;
    unsigned index = (byte_at(h, 2) >> 2) & 0x0F;
    // 13 bits over three bytes, header included: 00 2E 7F gives 46 * 8 + 3 = 371.
    long frame = ((byte_at(h, 3) & 0x03) << 11) | (byte_at(h, 4) << 3) | (byte_at(h, 5) >> 5);
    // A length of 0 would keep the loop at the same place forever.
    if (index >= ADTS_RATES.size() || frame < 7) break;
    if (rate == 0) rate = ADTS_RATES[index];
    samples += 1024u * ((byte_at(h, 6) & 0x03) + 1u);
    bytes += static_cast<std::uint64_t>(frame);
    pos += frame;
  }
  stream.seek(0);
  if (rate == 0 || samples == 0) return std::nullopt;
  AdtsInfo info;
  info.duration = static_cast<double>(samples) / rate;
  auto kbps =
      static_cast<std::uint32_t>(static_cast<double>(bytes) * 8.0 / *info.duration / 1000.0);
  if (kbps > 0) info.bitrate = kbps;
  return info;
}

}  // namespace vd::playlist
