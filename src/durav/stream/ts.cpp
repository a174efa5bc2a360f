/*
 * Walks a segment in 188-byte steps from the first plausible sync byte. The first packet that
 * starts an audio PES unit fixes the PID, and from then on payload from that PID alone is joined
 * to the output. Without a start or any audio unit the result is empty.
 */
#include "durav/stream/ts.h"

#include <algorithm>
#include <optional>

namespace vd::durav::stream {
namespace {

constexpr std::uint8_t SYNC = 0x47;

std::optional<std::size_t> find_start(std::span<const std::uint8_t> s) {
  std::size_t limit = std::min(s.size(), TS_PACKET);
  for (std::size_t i = 0; i < limit; ++i) {
    if (s[i] != SYNC) continue;
    // 0x47 can also occur inside a packet, so the byte one packet later must match too, unless the
    // segment ends before it.
    if (i + TS_PACKET >= s.size() || s[i + TS_PACKET] == SYNC) return i;
  }
  return std::nullopt;
}

// Ids 0xC0 to 0xDF, the range for MPEG audio streams.
bool is_audio_id(std::uint8_t id) { return (id & 0xE0) == 0xC0; }

}  // namespace

std::vector<std::uint8_t> ts_extract_audio(std::span<const std::uint8_t> segment) {
  std::vector<std::uint8_t> out;
  auto start = find_start(segment);
  if (!start) return out;
  std::optional<std::uint16_t> chosen;
  for (std::size_t at = *start; at + TS_PACKET <= segment.size(); at += TS_PACKET) {
    auto p = segment.subspan(at, TS_PACKET);
    // Bit 0x10 says that the packet has a payload; one with just an adaptation field is skipped.
    if (p[0] != SYNC || !(p[3] & 0x10)) continue;
    bool unit_start = p[1] & 0x40;
    auto pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    bool adaptation = (p[3] & 0x30) == 0x30;
    std::size_t payload = 4;
    if (adaptation) {
      // At 183 the payload starts at 5 + 183 = 188, the packet's end, and is empty; more would
      // point outside it.
      if (p[4] > 183) continue;
      payload = 5 + std::size_t{p[4]};
    }
    if (unit_start) {
      // At 174 the payload starts at 179 and leaves nine bytes, just enough to read pes[8].
      if (adaptation && p[4] > 174) continue;
      auto pes = p.subspan(payload);
      if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
      if (!chosen && is_audio_id(pes[3]))
        chosen = pid;
      else if (chosen != pid)
        continue;
      // Nine fixed header bytes, then as many more as pes[8] says: with payload 4 and pes[8] 5,
      // audio starts at 18 and 170 bytes are kept.
      std::size_t data = payload + 9 + std::size_t{pes[8]};
      if (data < TS_PACKET)
        out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(data), p.end());
    } else if (chosen == pid) {
      out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(payload), p.end());
    }
  }
  return out;
}

}  // namespace vd::durav::stream
