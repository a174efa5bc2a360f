/*
 * Measures MPEG audio whose bit rate varies, from frame headers alone. The first frame serves as
 * the model; the stream is sampled for a differing bit rate, and only if one turns up is it walked
 * from start to end, adding up samples and bytes. Windows do the reading and draw on one shared
 * budget; when that runs out the result is nothing, not a partial length.
 */
#include "playlist/tags_mpeg.h"

#include <array>
#include <vector>

namespace vd::playlist {
namespace {

// kbit/s by [MPEG 1 or not][layer - 1][index]; 0 for free format and the bad index 15.
constexpr std::uint16_t KBPS[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
constexpr std::uint32_t RATES[3][3] = {
    {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// Places looked at, besides the start, to tell a constant bit rate from a varying one.
constexpr int SAMPLE_PLACES = 8;
constexpr std::size_t SAMPLE_CHUNK = 8u << 10;
constexpr std::size_t WALK_CHUNK = 256u << 10;
// How far past damage the walk looks for the next frame.
constexpr std::uint64_t RESYNC_SPAN = 16u << 10;

// Bit rate is left out, since it may change between frames of one stream.
bool same_stream(const MpegFrameHeader& a, const MpegFrameHeader& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

// Forward reads through one buffer, within a byte budget.
class Window {
public:
  Window(const ReadAt& read, std::uint64_t& budget, std::size_t chunk)
      : read_(read), budget_(budget), buffer_(chunk) {}

  // The four bytes at `at`; false past the end or once the budget is spent.
  bool bytes_at(std::uint64_t at, std::array<std::uint8_t, 4>& out) {
    // A new Window has size_ 0, so its first call reads; going back before start_ reads again too.
    if (at < start_ || at + 4 > start_ + size_) {
      // A whole chunk is charged even when the read comes back short, so less than a chunk left
      // counts as spent.
      if (budget_ < buffer_.size()) {
        spent = true;
        return false;
      }
      start_ = at;
      size_ = read_(at, buffer_);
      budget_ -= buffer_.size();
      // The data ended here; spent stays false so callers can tell this from a used-up budget.
      if (size_ < 4) return false;
    }
    for (std::size_t i = 0; i < 4; ++i) out[i] = buffer_[at - start_ + i];
    return true;
  }
  bool spent = false;

private:
  const ReadAt& read_;
  std::uint64_t& budget_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::size_t size_ = 0;
};

std::optional<MpegFrameHeader> frame_at(Window& w, std::uint64_t at, std::uint64_t end,
                                        const MpegFrameHeader* like) {
  std::array<std::uint8_t, 4> b{};
  if (at + 4 > end || !w.bytes_at(at, b)) return std::nullopt;
  auto h = parse_mpeg_frame_header(b);
  // The whole frame must fit before `end`, so a cut-off last frame is not counted.
  if (!h || (like && !same_stream(*h, *like)) || at + h->length > end) return std::nullopt;
  return h;
}

// The first offset in [from, from + span) where a frame like `like` starts and another follows.
std::optional<std::uint64_t> resync(Window& w, std::uint64_t from, std::uint64_t span,
                                    std::uint64_t end, const MpegFrameHeader& like) {
  for (std::uint64_t at = from; at < from + span && at + 4 <= end; ++at) {
    auto h = frame_at(w, at, end, &like);
    // Audio data can look like a header by chance, so a second matching frame must follow, unless
    // this one ends exactly at `end`.
    if (h && (at + h->length == end || frame_at(w, at + h->length, end, &like))) return at;
    if (w.spent) return std::nullopt;
  }
  return std::nullopt;
}

bool bit_rate_varies(const ReadAt& read, std::uint64_t& budget, std::uint64_t first,
                     std::uint64_t end, const MpegFrameHeader& head) {
  Window w(read, budget, SAMPLE_CHUNK);
  std::uint64_t at = first;
  for (int i = 0; i < 32; ++i) {
    auto h = frame_at(w, at, end, &head);
    if (!h) break;
    if (h->kbps != head.kbps) return true;
    at += h->length;
  }
  for (int k = 1; k < SAMPLE_PLACES; ++k) {
    // With 800,000 bytes the places lie 100,000 apart, up to 700,000. Dividing first keeps the
    // product from overflowing.
    std::uint64_t place = first + (end - first) / SAMPLE_PLACES * static_cast<std::uint64_t>(k);
    auto found = resync(w, place, SAMPLE_CHUNK - 4, end, head);
    // Read again: checking the frame after it may have moved the window, and the budget may
    // have run out since.
    auto h = found ? frame_at(w, *found, end, &head) : std::nullopt;
    if (h && h->kbps != head.kbps) return true;
  }
  return false;
}

}  // namespace

std::optional<MpegFrameHeader> parse_mpeg_frame_header(std::span<const std::uint8_t, 4> b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (b[1] >> 3) & 3;
  const int layer_bits = (b[1] >> 1) & 3;
  const int rate_index = (b[2] >> 2) & 3;
  // Must come before the lookups: rate index 3 and layer 4 lie outside the tables.
  if (version_bits == 1 || layer_bits == 0 || rate_index == 3) return std::nullopt;
  MpegFrameHeader h;
  h.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  h.layer = 4 - layer_bits;
  const int v = h.version == 1 ? 0 : 1;
  h.kbps = KBPS[v][h.layer - 1][b[2] >> 4];
  if (h.kbps == 0) return std::nullopt;
  h.sample_rate = RATES[h.version == 1 ? 0 : h.version == 2 ? 1 : 2][rate_index];
  const std::uint32_t padding = (b[2] >> 1) & 1;
  const std::uint32_t bits = h.kbps * 1000;
  if (h.layer == 1) {
    h.samples = 384;
    // Layer 1 counts in 4-byte slots, padding too, so the division rounds down before the
    // multiplication by 4.
    h.length = (12 * bits / h.sample_rate + padding) * 4;
  } else {
    h.samples = h.layer == 3 && h.version != 1 ? 576 : 1152;
    // MPEG 1 layer 3 at 128 kbit/s and 44100 Hz: 144 * 128000 / 44100 rounds down to 417, or 418
    // with padding.
    h.length = h.samples / 8 * bits / h.sample_rate + padding;
  }
  if (h.length < 4) return std::nullopt;
  return h;
}

std::optional<MpegLength> measure_variable_mpeg(const ReadAt& read, std::uint64_t first,
                                                std::uint64_t end, std::uint64_t budget) {
  if (end <= first) return std::nullopt;
  MpegFrameHeader head;
  {
    Window w(read, budget, SAMPLE_CHUNK);
    auto h = frame_at(w, first, end, nullptr);
    if (!h) return std::nullopt;
    head = *h;
  }
  if (!bit_rate_varies(read, budget, first, end, head)) return std::nullopt;

  // Starts with an empty buffer, so the walk pays again for bytes already sampled and needs 256
  // KiB of budget for its first read.
  Window w(read, budget, WALK_CHUNK);
  std::uint64_t samples = 0, bytes = 0;
  for (std::uint64_t at = first; at + 4 <= end;) {
    auto h = frame_at(w, at, end, &head);
    if (!h) {
      if (w.spent) return std::nullopt;  // the length would come out short
      auto next = resync(w, at + 1, RESYNC_SPAN, end, head);
      // Ends the walk but keeps the sums so far, unless the search stopped for lack of budget,
      // which the check after the loop catches.
      if (!next) break;
      at = *next;
      continue;
    }
    samples += h->samples;
    bytes += h->length;
    at += h->length;
  }
  if (w.spent || samples == 0) return std::nullopt;
  MpegLength out;
  // 1,225 frames of 1152 samples at 44100 Hz last 32 s; if they hold 640,000 bytes, the average is
  // 160 kbit/s. Skipped damage is in neither sum.
  out.seconds = static_cast<double>(samples) / head.sample_rate;
  out.kbps = static_cast<std::uint32_t>(static_cast<double>(bytes) * 8.0 / out.seconds / 1000.0);
  return out;
}

}  // namespace vd::playlist
