#pragma once
// Audio properties of raw ADTS (AAC) streams, which the tag library does not measure.

#include <cstdint>
#include <optional>

#include <taglib/tiostream.h>

namespace vd::playlist {

struct AdtsInfo {
  std::optional<double> duration;
  std::optional<std::uint32_t> bitrate;  // kbit/s
};

// True when the first audio frame (after a leading ID3v2 tag) has an ADTS header.
bool looks_like_adts(TagLib::IOStream& stream);

// Walks the ADTS frames; nullopt when none is found.
std::optional<AdtsInfo> read_adts_info(TagLib::IOStream& stream);

}  // namespace vd::playlist
