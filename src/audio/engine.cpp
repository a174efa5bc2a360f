/*
 * Carries requests from other threads to the engine thread and gives them access to the shared
 * state. Queue edits travel as closures inside commands and run on the engine thread in the order
 * sent. Volume, balance and equalizer bypass the channel: they go to the output controls, then
 * into the state, and then ring the doorbell. Readers copy what they need under the lock and do
 * longer work, such as writing JSON, after letting it go.
 */
#include "audio/engine.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/engine_loop.h"
#include "audio/texts.h"

namespace vd::audio {

const char* play_state_text(PlayState state) {
  switch (state) {
    case PlayState::stopped:
      return "stopped";
    case PlayState::connecting:
      return "connecting";
    case PlayState::playing:
      return "playing";
    case PlayState::paused:
      return "paused";
    case PlayState::error:
      return "error";
  }
  return "stopped";
}

namespace {

// PlayTracks counts because it replaces the whole queue, which leaves waiting details without
// their entries.
bool empties_queue(const EngineCommand& command) {
  if (std::holds_alternative<cmd::PlayTracks>(command)) return true;
  const auto* edit = std::get_if<cmd::EditQueue>(&command);
  return edit && edit->empties;
}

bool is_details(const EngineCommand& command) {
  const auto* edit = std::get_if<cmd::EditQueue>(&command);
  return edit && edit->details;
}

}  // namespace

bool CommandChannel::send(EngineCommand command) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return false;
    // Other waiting commands keep their order: with details, Seek, details waiting, sending
    // PlayTracks leaves Seek, PlayTracks.
    if (empties_queue(command)) std::erase_if(queue_, is_details);
    queue_.push_back(std::move(command));
  }
  ready_.notify_one();
  return true;
}

EngineCommand CommandChannel::receive() {
  std::unique_lock guard(lock_);
  // The test runs under the lock before sleeping, so a command sent earlier is found although its
  // notification has passed.
  ready_.wait(guard, [this] { return !queue_.empty(); });
  EngineCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

std::optional<EngineCommand> CommandChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // False means that the time passed and the queue was still empty; a command arriving just at the
  // end is still taken.
  if (!ready_.wait_for(guard, timeout, [this] { return !queue_.empty(); })) return std::nullopt;
  EngineCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

std::optional<EngineCommand> CommandChannel::try_receive() {
  std::lock_guard guard(lock_);
  if (queue_.empty()) return std::nullopt;
  EngineCommand command = std::move(queue_.front());
  queue_.pop_front();
  return command;
}

void CommandChannel::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  // send tests closed_ under this same lock, so nothing can be added after the clearing.
  queue_.clear();
}

Engine Engine::create(EngineOptions options) {
  auto channel = std::make_shared<CommandChannel>();
  auto shared = std::make_shared<EngineShared>();
  Engine engine(EngineSender(channel), shared);
  // Before the thread starts, so the output finds its gain already set when it opens.
  engine.set_volume(START_VOLUME);
  auto backend =
      options.backend ? options.backend : std::shared_ptr<AudioBackend>(make_sdl_backend());
  // The detached thread owns its own references to the channel and the state, so both outlive the
  // returned handle if need be.
  std::thread([shared, channel, player = std::move(options.player), backend,
               tap = std::move(options.tap)]() mutable {
    name_this_thread("vd-engine");
    EngineLoop loop(std::move(shared), std::move(channel), std::move(player), std::move(backend),
                    std::move(tap));
    // Without an output the loop still runs: every start tries to open it again.
    loop.open();
    loop.run();
  }).detach();
  return engine;
}

void Engine::update_track(std::map<std::string, playlist::TrackUpdate> updates) const {
  auto edit = [updates = std::move(updates)](playlist::Queue& queue, std::uint64_t) {
    queue.update_track(updates);
  };
  // Marked as details, so a later command that empties the queue may discard it before it runs.
  send(cmd::EditQueue{std::move(edit), true, false});
}

void Engine::clear_queue(playlist::IdSet keep) const {
  // Read before keep is moved into the closure; afterwards its contents could not be relied on.
  const bool empties = keep.empty();
  auto edit = [keep = std::move(keep)](playlist::Queue& queue, std::uint64_t) {
    queue.clear(keep);
  };
  send(cmd::EditQueue{std::move(edit), false, empties});
}

void Engine::append_tracks(std::vector<playlist::Track> tracks) const {
  insert_tracks(std::nullopt, std::move(tracks));
}

void Engine::insert_tracks(std::optional<std::size_t> position,
                           std::vector<playlist::Track> tracks) const {
  // Made ready here, so that the edit holds the state lock only to put them in.
  playlist::NewTracks fresh(std::move(tracks));
  // The edit moves the tracks out of itself, so it must run once only.
  edit([position, fresh = std::move(fresh)](playlist::Queue& queue, std::uint64_t heard) mutable {
    queue.insert(std::move(fresh), position, heard);
  });
}

void Engine::set_order(bool shuffle, playlist::Repeat repeat) const {
  edit([shuffle, repeat](playlist::Queue& queue, std::uint64_t heard) {
    // Both settings change in one edit under the state lock, so no reader sees one without the
    // other.
    queue.set_repeat(repeat);
    queue.set_shuffle(shuffle, heard);
  });
}

std::vector<playlist::QueueEntry> Engine::queue_entries() const {
  std::lock_guard guard(shared_->state_lock);
  return shared_->state.queue.entries();
}

std::string Engine::queue_tracks(std::function<void(std::string)> part) const {
  const auto entries = queue_entries();
  JsonArrayParts rows(std::move(part));
  playlist::write_queue_tracks(entries, rows);
  return rows.finish();
}

std::vector<playlist::Track> Engine::queue_paths() const {
  return playlist::queue_to_paths(queue_entries());
}

std::uint64_t Engine::queue_version() const {
  std::lock_guard guard(shared_->state_lock);
  return shared_->state.queue.version;
}

std::optional<std::string> Engine::locate_track(std::uint64_t id) const {
  std::lock_guard guard(shared_->state_lock);
  const auto* track = shared_->state.queue.locate(id);
  if (!track || !track->path()) return std::nullopt;
  // Copied while the lock is held, because the engine thread may change the queue as soon as it is
  // released.
  return *track->path();
}

void Engine::set_volume(float volume) const {
  // clamp would let NaN through, as its comparisons are all false, so NaN becomes silence here.
  const float v = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  // The gain is the square of the volume: 0.5 gives 0.25, about -12 dB, while the state keeps 0.5.
  shared_->output->gain.store(v * v, std::memory_order_relaxed);
  {
    std::lock_guard guard(shared_->state_lock);
    shared_->state.volume = v;
  }
  shared_->changed.ring();
}

void Engine::set_balance(float balance) const {
  const float b = std::isnan(balance) ? 0.0f : std::clamp(balance, -1.0f, 1.0f);
  shared_->output->balance.store(b, std::memory_order_relaxed);
  {
    std::lock_guard guard(shared_->state_lock);
    shared_->state.balance = b;
  }
  shared_->changed.ring();
}

void Engine::set_eq(const EqSettings& settings) const {
  // Output and state both get the sanitized copy, so readers see the settings that are applied.
  const EqSettings clean = eq_sanitize(settings);
  shared_->output->store_eq(clean);
  {
    std::lock_guard guard(shared_->state_lock);
    shared_->state.eq = clean;
  }
  shared_->changed.ring();
}

void Engine::add_station_addresses(const std::string& address,
                                   const std::vector<std::string>& further, bool complete) const {
  std::lock_guard guard(shared_->addresses_lock);
  // Creates the record on first mention, so a finished look-up without further addresses is noted
  // too.
  auto& entry = shared_->addresses[address];
  for (const auto& a : further) {
    if (a == address) continue;
    if (std::find(entry.addresses.begin(), entry.addresses.end(), a) != entry.addresses.end())
      continue;
    entry.addresses.push_back(a);
  }
  // Once complete, a record stays so, even if a partial report comes in later.
  entry.complete = entry.complete || complete;
}

std::vector<StationOutcome> Engine::take_station_outcomes() const {
  std::lock_guard guard(shared_->outcomes_lock);
  // Taking and emptying happen under one lock, so no outcome is handed out twice.
  return std::exchange(shared_->outcomes, {});
}

}  // namespace vd::audio
