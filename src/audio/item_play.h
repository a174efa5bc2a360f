#pragma once
// Playing one item of a player thread (a file, or one attempt at one station address) into the
// thread's sample ring: tags, opening, the start seek, decoding, resampling to the output rate,
// the timeline record and the pre-roll. Runs on the player thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "audio/byte_reader.h"
#include "audio/engine.h"
#include "audio/sample_ring.h"
#include "playlist/tags.h"
#include "playlist/track.h"
#include "util/result.h"

namespace vd::audio {

inline constexpr float FILE_PRE_ROLL_SECONDS = 0.1f;
inline constexpr float STREAM_PRE_ROLL_SECONDS = 1.5f;
// From opening a station address to its pre-roll being handed to the engine.
inline constexpr std::chrono::milliseconds STATION_START_TIMEOUT{30'000};

// The player thread's side of its sample ring.
struct RingProducer {
  SampleWriter writer;
  SampleSource consumer;  // held until handed to the engine with SourceStarted
  std::size_t capacity = 0;
  // Set by play_item when a station stream ended because it was complete (an on-demand list
  // played to its end) rather than dropped; the player takes it after each attempt.
  bool stream_complete = false;

  // Samples waiting in the ring.
  std::size_t held() const { return capacity - writer.free_space(); }
  bool empty() const { return held() == 0; }
};
// A ring of output rate x 10 samples (five seconds of stereo frames).
RingProducer make_ring_producer(std::uint32_t output_rate);

// What a station-stream opener hands back; the player uses the reader and the content type.
struct OpenedStream {
  std::unique_ptr<ByteReader> reader;
  std::string content_type;
};
// Called by the stream reader (on the player thread) with each accepted in-band title.
using TitleRecorder = std::function<void(const std::string& title)>;
// Opens a station address; blocks while it connects, at most until `open_by` (the start
// deadline). `name` is the station's display name.
using StationOpener = std::function<Result<OpenedStream>(
    const std::string& address, const std::string& name, TitleRecorder record,
    std::chrono::steady_clock::time_point open_by)>;
using TagReader = std::function<playlist::TrackTags(const std::string& path)>;

struct ItemServices {
  StationOpener open_station;  // empty: stations fail with NO_STATION_OPENER
  TagReader read_tags;         // empty: read_track_tags without the picture
  // How long a player thread whose ring is full waits before it looks for room again.
  std::chrono::milliseconds ring_wait{100};
  // A station address that has not started by then fails with NOT_STARTED; tests shorten it.
  std::chrono::milliseconds station_start = STATION_START_TIMEOUT;
  // Background failure lines; empty: standard error.
  std::function<void(const std::string& line)> log;
};

using Item = std::variant<playlist::TrackSource::File, playlist::TrackSource::Stream>;

// Plays the item to its end. Success also when the generation changed meanwhile. The outcome
// address is given for station entries only (the entry's own address).
Status play_item(const PlayerContext& ctx, std::uint64_t id, const Item& item, double start_seconds,
                 RingProducer& ring, const std::optional<std::string>& outcome_address,
                 const ItemServices& services);

// Hands the consumer end to the engine (SourceStarted) if it is still held.
void report_source_started(const PlayerContext& ctx, RingProducer& ring);

// Sets the title of the newest timeline record of `id`, if `generation` is still current.
// Takes the state lock. Any thread.
void record_stream_title(EngineShared& shared, std::uint64_t generation, const std::string& title,
                         std::uint64_t id);

// Pre-roll threshold in samples: 2 x (seconds x rate) in 32-bit float, saturated.
std::uint64_t pre_roll_samples(float seconds, std::uint32_t rate);

}  // namespace vd::audio
