#pragma once
// Audio out of MPEG transport stream segments: the first audio elementary stream, found by its
// PES stream id, with transport and PES framing removed. No program tables are read.

#include <cstdint>
#include <span>
#include <vector>

namespace vd::durav::stream {

inline constexpr std::size_t TS_PACKET = 188;

std::vector<std::uint8_t> ts_extract_audio(std::span<const std::uint8_t> segment);

}  // namespace vd::durav::stream
