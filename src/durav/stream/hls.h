#pragma once
// HTTP Live Streaming: master and media playlists, variant choice, and the segment thread that
// turns a (live) segment sequence into one byte stream for the player.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/byte_reader.h"
#include "durav/stream/body.h"
#include "durav/stream/channel.h"
#include "durav/stream/chunk_reader.h"
#include "durav/stream/constants.h"
#include "util/result.h"

namespace vd::durav::stream {

struct HlsVariant {
  std::string address;  // as written
  std::uint64_t bandwidth = 0;
  bool playable = false;  // CODECS present and every item mp4a* or mp3
};

struct HlsMedia {
  std::vector<std::string> segments;
  std::uint64_t media_sequence = 0;
  double target_duration = HLS_DEFAULT_TARGET;
  bool ended = false;
};

struct HlsPlaylist {
  std::vector<HlsVariant> variants;  // not empty: a master playlist
  HlsMedia media;
  bool is_master() const { return !variants.empty(); }
};

HlsPlaylist hls_parse_playlist(std::string_view text);
std::optional<std::string> hls_parse_attributes(std::string_view list, std::string_view name);
std::vector<HlsVariant> hls_playable_variants(const std::vector<HlsVariant>& variants);
// Index into candidates (not empty): the highest bandwidth not above HLS_MAX_BANDWIDTH (later wins
// ties), else the lowest (earlier wins ties).
std::size_t hls_choose_variant(const std::vector<HlsVariant>& candidates);
// Half the target duration, kept within 0.5 s .. 10 s (also for a target that is not a number).
std::chrono::milliseconds hls_reload_wait(double target_duration);
// Segment bytes to audio: transport streams through ts_extract_audio, else leading ID3 tags cut.
std::vector<std::uint8_t> hls_segment_audio(std::span<const std::uint8_t> body);

struct HlsClient {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds request{15'000};
  std::string ca_file;
};

struct HlsBody {
  std::vector<std::uint8_t> bytes;
  std::string final_address;  // after redirects
};
// GET with the client's time-out; a non-success status is an error. Stops (with an error) once
// `cancelled` is true.
Result<HlsBody> hls_fetch(const HlsClient& client, const std::string& address,
                          const CancelCheck& cancelled = {});

using HlsMessage = ChunkMessage;
using HlsChannel = Channel<HlsMessage>;

// Runs until the ended playlist is played out, the reader is gone (quietly) or an error.
Status hls_segment_loop(const HlsClient& client, const std::string& playlist_address,
                        std::string base_address, HlsMedia playlist, HlsChannel::Sender& sender);
void hls_segment_thread(HlsClient client, std::string playlist_address, std::string base_address,
                        HlsMedia playlist, HlsChannel::Sender sender);

class HlsReader final : public audio::ByteReader {
public:
  HlsReader(HlsChannel::Receiver receiver, std::chrono::milliseconds wait)
      : receiver_(std::move(receiver)), wait_(wait) {}
  // Player thread.
  Result<std::size_t> read(std::span<std::uint8_t> into) override;
  // The segment thread ends without an error only once an ended list has been sent whole.
  bool finished() const override { return finished_; }

private:
  HlsChannel::Receiver receiver_;
  std::vector<std::uint8_t> piece_;
  std::size_t pos_ = 0;
  std::chrono::milliseconds wait_;
  bool failed_ = false;
  bool finished_ = false;
};

// `address` is where `text` came from (after redirects). Starts the detached segment thread.
Result<std::unique_ptr<audio::ByteReader>> hls_open(const std::string& address,
                                                    std::string_view text,
                                                    const StreamOptions& config = {});

}  // namespace vd::durav::stream
