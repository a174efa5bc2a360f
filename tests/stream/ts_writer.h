#pragma once
// A small MPEG transport stream packetiser for test segments.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vd::test {

using TsBytes = std::vector<std::uint8_t>;

// One 188-byte packet carrying `data` (at most 184 bytes), stuffed with an adaptation field
// when shorter.
inline TsBytes ts_packet(std::uint16_t pid, bool unit_start, const TsBytes& data) {
  TsBytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((unit_start ? 0x40 : 0) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<std::uint8_t>(pid & 0xFF);
  std::size_t at = 4;
  if (data.size() < 184) {
    p[3] = 0x30;
    std::size_t af = 183 - data.size();
    p[4] = static_cast<std::uint8_t>(af);
    if (af > 0) p[5] = 0x00;
    at = 5 + af;
  } else {
    p[3] = 0x10;
  }
  for (std::size_t i = 0; i < data.size(); ++i) p[at + i] = data[i];
  return p;
}

// A PES packet of `es` on `pid`, cut into transport packets.
inline TsBytes ts_pes(std::uint16_t pid, std::uint8_t stream_id, const TsBytes& es) {
  TsBytes pes = {0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
  for (auto b : es) pes.push_back(b);
  TsBytes out;
  bool first = true;
  for (std::size_t at = 0; at < pes.size(); at += 184) {
    TsBytes part;
    for (std::size_t i = at; i < std::min(pes.size(), at + 184); ++i) part.push_back(pes[i]);
    for (auto b : ts_packet(pid, first, part)) out.push_back(b);
    first = false;
  }
  return out;
}

}  // namespace vd::test
