/*
 * Feeds one file or station into the player thread's sample ring. `play_item` sets the start
 * deadline and calls `play_opened`, which opens a decoder and then loops: decode, resample to the
 * output rate, push, and hand the consumer to the engine once enough is buffered. The first
 * decoded samples fix the item's place in the shared timeline. A moved generation ends the loop
 * with success, and timeline writes recheck the generation under the state lock.
 */
#include "audio/item_play.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

#include "audio/player_texts.h"
#include "audio/resample.h"
#include "audio/source.h"
#include "util/text.h"

namespace vd::audio {
namespace {

bool current(const PlayerContext& ctx) { return ctx.shared->generation.load() == ctx.generation; }

void write_line(const ItemServices& services, const std::string& line) {
  if (services.log)
    services.log(line);
  else
    std::cerr << line << std::endl;
}

// Leaves `start_frame` unset, as it is known only once samples arrive. A file's source text is
// "Artist - Title", or the title alone when the artist is empty.
TimelineEntry start_record(std::uint64_t id, const Item& item, double start_seconds,
                           const ItemServices& services) {
  TimelineEntry record;
  record.id = id;
  if (const auto* file = std::get_if<playlist::TrackSource::File>(&item)) {
    record.start_seconds = start_seconds;
    auto tags = services.read_tags ? services.read_tags(file->path)
                                   : playlist::read_track_tags(file->path, false);
    record.duration = tags.duration;
    record.source = tags.artist.empty() ? tags.title : tags.artist + " - " + tags.title;
    record.kbps = tags.bitrate;
    record.path = text::lossy_utf8(file->path);
  } else {
    const auto& stream = std::get<playlist::TrackSource::Stream>(item);
    record.source = stream.name;
    record.stream = stream.url;
    record.live = true;
  }
  return record;
}

// Pushes all of `samples` (whole frames), waiting for room. False when the generation changed.
bool push_all(const PlayerContext& ctx, RingProducer& ring, const std::vector<float>& samples,
              const ItemServices& services) {
  std::size_t done = 0;
  // The mask rounds down to whole stereo frames: of 7 samples, 6 are pushed.
  const std::size_t total = samples.size() & ~std::size_t{1};
  while (done < total) {
    if (ring.writer.free_space() < 2) {
      // The ring holds seconds of sound: a full one is looked at again after a while, or at
      // once when the generation moves (stop, seek, another entry).
      std::unique_lock lock(ctx.shared->generation_lock);
      auto& paused = ctx.shared->output->paused;
      // The wait below has no timeout, so code that clears `paused` must also notify
      // `generation_moved`, or this thread sleeps on.
      if (paused.load()) {
        // Nothing drains a paused ring: asleep until the resume or the generation moves.
        ctx.shared->generation_moved.wait(lock, [&] { return !current(ctx) || !paused.load(); });
        if (!current(ctx)) return false;
        continue;
      }
      if (ctx.shared->generation_moved.wait_for(lock, services.ring_wait,
                                                [&] { return !current(ctx); }))
        return false;
      continue;
    }
    done += ring.writer.push(std::span(samples).subspan(done, total - done));
  }
  return true;
}

// Runs once per item, after its first samples are decoded and before they are pushed, so
// `start_frame` is the exact number of output frames ahead of it. With 441000 frames already
// pushed at 44100 Hz, the item begins 10 seconds in.
void first_samples(const PlayerContext& ctx, TimelineEntry& record, const TrackDecoder& decoder,
                   const RingProducer& ring, const Item& item,
                   const std::optional<std::string>& outcome_address) {
  record.start_frame = ring.writer.frames_pushed();
  record.detail = decoder.description();
  record.khz = decoder.sample_rate() / 1000.0;
  const auto* stream = std::get_if<playlist::TrackSource::Stream>(&item);
  // Queued before the generation check, so the outcome is kept even if the item has just been
  // replaced.
  if (outcome_address && stream) {
    std::lock_guard lock(ctx.shared->outcomes_lock);
    ctx.shared->outcomes.push_back(StationOutcome{*outcome_address, "", stream->url});
  }
  std::lock_guard lock(ctx.shared->state_lock);
  if (!current(ctx)) return;
  auto& timeline = ctx.shared->state.timeline;
  // A title may have arrived while the stream was being opened. It sits on the earlier record of
  // this id and has to be copied before the clear below.
  for (const auto& old : timeline) {
    if (old.live && old.id == record.id) {
      record.title = old.title;
      break;
    }
  }
  // At frame 0 no earlier sound went into the ring, so old records go. Otherwise they stay, since
  // their frames may still be waiting to play.
  if (record.start_frame == 0) timeline.clear();
  ctx.shared->state.notice.clear();
  timeline.push_back(record);
}

// The start deadline of one station attempt: reads fail once it has passed before the pre-roll
// was handed over, so a station that dribbles a byte at a time cannot stay "connecting".
struct StartDeadline {
  std::chrono::steady_clock::time_point at;
  std::atomic<bool> started{false};
  std::atomic<bool> tripped{false};

  // `tripped` stays set once the deadline is missed, which lets `play_item` tell this failure from
  // a decoder error. After `started` is set the deadline no longer applies.
  bool passed() {
    if (started.load() || std::chrono::steady_clock::now() < at) return false;
    tripped = true;
    return true;
  }
};

class DeadlineReader final : public ByteReader {
public:
  DeadlineReader(std::unique_ptr<ByteReader> inner, std::shared_ptr<StartDeadline> deadline)
      : inner_(std::move(inner)), deadline_(std::move(deadline)) {}
  // The deadline is tested before each read; a read already blocked in `inner_` is not cut short
  // here.
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    if (deadline_->passed()) return fail(texts::NOT_STARTED);
    return inner_->read(into);
  }
  bool finished() const override { return inner_->finished(); }

private:
  std::unique_ptr<ByteReader> inner_;
  std::shared_ptr<StartDeadline> deadline_;
};

// `reader` is left pointing at the station reader, which the decoder owns from then on.
DecoderResult open_item(const PlayerContext& ctx, std::uint64_t id, const Item& item,
                        const ItemServices& services,
                        const std::shared_ptr<StartDeadline>& deadline, const ByteReader*& reader) {
  if (const auto* file = std::get_if<playlist::TrackSource::File>(&item))
    return describe_file_error(file->path);
  const auto& stream = std::get<playlist::TrackSource::Stream>(item);
  if (!services.open_station) return fail(texts::NO_STATION_OPENER);
  // The title recorder gets its own share of the state and copies of the generation and id, so it
  // does not depend on `ctx` staying alive.
  std::shared_ptr<EngineShared> shared = ctx.shared;
  const std::uint64_t generation = ctx.generation;
  TitleRecorder record = [shared, generation, id](const std::string& title) {
    record_stream_title(*shared, generation, title, id);
  };
  auto opened = services.open_station(stream.url, stream.name, std::move(record), deadline->at);
  // Tested before the opener's own result, so a late success and a late error both become
  // NOT_STARTED.
  if (deadline->passed()) return fail(texts::NOT_STARTED);
  if (!opened) return std::move(opened).take_error();
  auto wrapped = std::make_unique<DeadlineReader>(std::move(opened->reader), deadline);
  // Taken before ownership moves on. If no decoder can be made the pointer may dangle, and
  // `play_opened` then returns without using it.
  reader = wrapped.get();
  return describe_stream_error(std::move(wrapped), opened->content_type);
}

}  // namespace

RingProducer make_ring_producer(std::uint32_t output_rate) {
  const std::size_t capacity = static_cast<std::size_t>(output_rate) * 10;
  auto [writer, source] = make_sample_ring(capacity);
  RingProducer ring;
  ring.writer = std::move(writer);
  ring.consumer = std::move(source);
  ring.capacity = capacity;
  return ring;
}

// For example, 1.5 seconds at 48000 Hz gives 2 * 72000 = 144000 samples.
std::uint64_t pre_roll_samples(float seconds, std::uint32_t rate) {
  float product = seconds * static_cast<float>(rate);
  float samples = 2.0f * product;
  // Written as a negation so that NaN also yields 0.
  if (!(samples > 0.0f)) return 0;
  // As a float this constant rounds to 2^64, so a value below it fits the cast.
  if (samples >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(samples);
}

void report_source_started(const PlayerContext& ctx, RingProducer& ring) {
  if (!ring.consumer) return;
  ctx.sender.send(cmd::SourceStarted{ctx.generation, std::move(ring.consumer)});
  // An empty consumer is the mark that the handover happened: later calls return at once.
  ring.consumer.reset();
}

void record_stream_title(EngineShared& shared, std::uint64_t generation, const std::string& title,
                         std::uint64_t id) {
  std::lock_guard lock(shared.state_lock);
  if (shared.generation.load() != generation) return;
  auto& timeline = shared.state.timeline;
  // Searched from the back because a station that starts again under the same id adds another
  // record.
  for (auto it = timeline.rbegin(); it != timeline.rend(); ++it) {
    if (it->id == id) {
      it->title = title;
      return;
    }
  }
}

namespace {

Status play_opened(const PlayerContext& ctx, std::uint64_t id, const Item& item,
                   double start_seconds, RingProducer& ring,
                   const std::optional<std::string>& outcome_address, const ItemServices& services,
                   const std::shared_ptr<StartDeadline>& deadline);

}  // namespace

Status play_item(const PlayerContext& ctx, std::uint64_t id, const Item& item, double start_seconds,
                 RingProducer& ring, const std::optional<std::string>& outcome_address,
                 const ItemServices& services) {
  auto deadline = std::make_shared<StartDeadline>();
  deadline->at = std::chrono::steady_clock::now() + services.station_start;
  // Files have no deadline: with `started` set from the outset, `passed()` cannot trip.
  if (std::holds_alternative<playlist::TrackSource::File>(item)) deadline->started = true;
  Status done =
      play_opened(ctx, id, item, start_seconds, ring, outcome_address, services, deadline);
  // Whatever the decoder made of the failed read, the reason is the deadline.
  if (!done && deadline->tripped.load()) return fail(texts::NOT_STARTED);
  return done;
}

namespace {

Status play_opened(const PlayerContext& ctx, std::uint64_t id, const Item& item,
                   double start_seconds, RingProducer& ring,
                   const std::optional<std::string>& outcome_address, const ItemServices& services,
                   const std::shared_ptr<StartDeadline>& deadline) {
  const bool is_file = std::holds_alternative<playlist::TrackSource::File>(item);
  TimelineEntry record = start_record(id, item, start_seconds, services);
  // Shows the station while it is still connecting and gives early titles a record to land on.
  // Once frames have been pushed, the timeline describes sound in the ring and is left alone.
  if (!is_file && ring.writer.frames_pushed() == 0) {
    std::lock_guard lock(ctx.shared->state_lock);
    if (current(ctx)) ctx.shared->state.timeline = {record};
  }

  ring.stream_complete = false;
  const ByteReader* stream = nullptr;
  auto opened = open_item(ctx, id, item, services, deadline, stream);
  if (!opened) return std::move(opened).take_error();
  std::unique_ptr<TrackDecoder> decoder = std::move(*opened);

  if (is_file && start_seconds > 0) {
    if (auto seek = decoder->seek_source(start_seconds); !seek) {
      write_line(services, seek.error());
      // The decoder is replaced after a failed seek and the file plays from its beginning, so the
      // record must say 0 too.
      record.start_seconds = 0;
      auto again = describe_file_error(std::get<playlist::TrackSource::File>(item).path);
      if (!again) return std::move(again).take_error();
      decoder = std::move(*again);
    }
  }

  const std::uint64_t threshold =
      pre_roll_samples(is_file ? FILE_PRE_ROLL_SECONDS : STREAM_PRE_ROLL_SECONDS, ctx.rate);
  std::unique_ptr<Resampler> resampler;
  std::uint32_t resampler_rate = 0;
  std::vector<float> decoded;
  std::vector<float> resampled;

  while (current(ctx)) {
    decoded.clear();
    resampled.clear();
    auto more = decoder->decode_to_f32(decoded);
    if (!decoded.empty()) {
      if (!resampler) {
        first_samples(ctx, record, *decoder, ring, item, outcome_address);
      } else if (decoder->sample_rate() != resampler_rate) {
        // The rate changed inside the source: finish the old rate, continue at the new one.
        resampler->flush(resampled);
        resampler.reset();
      }
      if (!resampler) {
        auto made = make_resampler(decoder->sample_rate(), ctx.rate);
        if (!made) return std::move(made).take_error();
        resampler = std::move(*made);
        resampler_rate = decoder->sample_rate();
      }
      resampler->process(decoded, resampled);
    }
    // An error counts as an end here: the resampler's tail is still flushed and pushed before the
    // error is returned below.
    const bool finished = !more || !*more;
    if (finished && resampler) resampler->flush(resampled);
    if (!push_all(ctx, ring, resampled, services)) return {};
    // An item that ends below the threshold leaves the consumer in `ring`, still to be handed over
    // after this call.
    if (ring.consumer && ring.held() >= threshold) report_source_started(ctx, ring);
    // When an earlier attempt already handed over the consumer, the first completed pass of this
    // loop ends the deadline.
    if (!ring.consumer) deadline->started = true;
    if (!more) return std::move(more).take_error();
    if (!*more) {
      // `stream` is null for files, which leaves the flag false. The reader is still alive here
      // because `decoder` owns it.
      ring.stream_complete = stream && stream->finished();
      return {};
    }
  }
  return {};
}

}  // namespace

}  // namespace vd::audio
