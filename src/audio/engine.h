#pragma once
// The engine handle: the one way the rest of the program plays audio. Commands go through an
// unbounded channel to the engine thread; readers take the state lock briefly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/backend.h"
#include "audio/doorbell.h"
#include "audio/eq.h"
#include "audio/output_controls.h"
#include "audio/sample_ring.h"
#include "playlist/queue.h"
#include "playlist/track.h"
#include "util/json.h"

namespace vd::audio {

enum class PlayState { stopped, connecting, playing, paused, error };
const char* play_state_text(PlayState state);

// One record per source the player thread started (written by the player thread).
struct TimelineEntry {
  std::optional<double> duration;
  std::string source;  // station name, or "artist - title" of a file
  std::string title;   // in-band song title of a station
  std::string detail;  // decoded format
  std::optional<std::string> path;
  std::optional<std::string> stream;
  std::optional<std::uint32_t> kbps;
  std::uint64_t start_frame = 0;  // frame of the player's sample ring where the entry begins
  std::uint64_t id = 0;           // queue entry id
  double start_seconds = 0.0;     // position of that first frame within the entry
  double khz = 0.0;
  bool live = false;
};

// Further addresses of one station address; `complete` once the look-up has finished.
struct StationAddresses {
  std::vector<std::string> addresses;
  bool complete = false;
};

// What the player leaves for the radio side.
struct StationOutcome {
  std::string url;                    // the station entry's own address
  std::string failure;                // empty when an address delivered audio
  std::optional<std::string> worked;  // the address that delivered audio; none when given up
};

// Under EngineShared::state_lock.
struct EngineState {
  std::string error;
  std::string notice;
  playlist::Queue queue;
  std::vector<std::uint64_t> started_ids;
  std::vector<TimelineEntry> timeline;
  std::string device;
  EqSettings eq;
  std::uint64_t current_id = 0;
  double position = 0.0;
  float volume = 0.7f;
  float balance = 0.0f;
  PlayState status = PlayState::stopped;
};

// Shared by the engine thread, player threads, command handlers and the engine-events thread.
// The locks are never held at the same time.
struct EngineShared {
  std::shared_ptr<OutputControls> output = std::make_shared<OutputControls>();
  // Raised (inside state_lock) by every stop_player; reports of older generations are dropped.
  std::atomic<std::uint64_t> generation{0};
  // A player thread waiting for room in its ring sleeps on `generation_moved` (without a
  // time-out while the output is paused); stop_player wakes it as soon as the generation is
  // raised, and a resume when the pause ends.
  std::mutex generation_lock;
  std::condition_variable generation_moved;
  std::atomic<std::uint64_t> rate{44100};

  std::mutex state_lock;
  EngineState state;

  std::mutex addresses_lock;
  std::map<std::string, StationAddresses> addresses;

  std::mutex outcomes_lock;
  std::vector<StationOutcome> outcomes;

  // Rung after every command the engine thread handled and by the setters: what a snapshot
  // shows may have changed. The engine-events thread sleeps on it while nothing plays.
  Doorbell changed;
};

// A one-shot queue edit run on the engine thread under the state lock, given the heard id.
using QueueEdit = std::function<void(playlist::Queue& queue, std::uint64_t heard_id)>;

namespace cmd {
struct PlayTracks {
  std::vector<playlist::Track> tracks;
  std::size_t start = 0;
};
struct LoadQueue {
  std::vector<playlist::Track> tracks;
  std::size_t index = 0;
};
struct EditQueue {
  QueueEdit edit;
  // Details read in the background for entries: moot once the queue is emptied.
  bool details = false;
  // The edit leaves the queue empty.
  bool empties = false;
};
struct PlayId {
  std::uint64_t id = 0;
};
struct Play {};
struct PauseToggle {};
struct Stop {};
struct Skip {
  std::int32_t by = 0;
};
struct Seek {
  double seconds = 0.0;
};
struct SourceStarted {
  std::uint64_t generation = 0;
  SampleSource source;
};
struct SourceEnded {
  std::uint64_t generation = 0;
  std::optional<std::string> error;
};
struct OutputLost {};
}  // namespace cmd

using EngineCommand = std::variant<cmd::PlayTracks, cmd::LoadQueue, cmd::EditQueue, cmd::PlayId,
                                   cmd::Play, cmd::PauseToggle, cmd::Stop, cmd::Skip, cmd::Seek,
                                   cmd::SourceStarted, cmd::SourceEnded, cmd::OutputLost>;

// Unbounded multi-producer channel with one receiver (the engine thread).
class CommandChannel {
public:
  // Any thread; false (command dropped) once the receiver is gone. A command that empties the
  // queue (PlayTracks, an EditQueue that `empties`) drops the details edits still waiting, so
  // that it does not wait behind work for entries it takes away.
  bool send(EngineCommand command);
  // Engine thread: blocks for the next command.
  EngineCommand receive();
  // Engine thread: the next command, or none once `timeout` has passed without one.
  std::optional<EngineCommand> receive_for(std::chrono::milliseconds timeout);
  // Engine thread, when it ends: later sends are dropped.
  void close();
  // Tests: the next command if one waits.
  std::optional<EngineCommand> try_receive();

private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<EngineCommand> queue_;
  bool closed_ = false;
};

// A copyable sending end.
class EngineSender {
public:
  EngineSender() = default;
  explicit EngineSender(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}
  // Any thread; a closed channel drops the command without a report.
  void send(EngineCommand command) const {
    if (channel_) channel_->send(std::move(command));
  }

private:
  std::shared_ptr<CommandChannel> channel_;
};

// Moved into each player thread by Engine::start_item.
struct PlayerContext {
  EngineSender sender;
  std::shared_ptr<EngineShared> shared;
  std::uint64_t generation = 0;
  std::uint32_t rate = 44100;  // output rate, fixed for the thread's life
  std::uint64_t id = 0;        // queue entry to play first
  double seconds = 0.0;        // start position within it
};

// Starts one detached player thread (the playback code provides it; tests fake it).
using PlayerFactory = std::function<void(PlayerContext context)>;

struct EngineSnapshot;

struct EngineOptions {
  std::shared_ptr<AudioBackend> backend;  // null: the SDL backend
  PlayerFactory player;                   // null: nothing plays (start_item only sets state)
  std::shared_ptr<TapRing> tap;           // writing end for the output callback; may be null
};

class Engine {
public:
  // Engine::new: creates the channel and shared state, sets the volume to 0.7 and starts the
  // detached engine thread, which opens the output.
  static Engine create(EngineOptions options);

  // Any thread; dropped silently when the engine thread has ended.
  void send(EngineCommand command) const { sender_.send(std::move(command)); }

  // Any thread; each sends an EditQueue.
  void update_track(std::map<std::string, playlist::TrackUpdate> updates) const;
  // Queue::clear keeping `keep`; keeping nothing empties the queue (see CommandChannel::send).
  void clear_queue(playlist::IdSet keep) const;
  void append_tracks(std::vector<playlist::Track> tracks) const;
  void insert_tracks(std::optional<std::size_t> position,
                     std::vector<playlist::Track> tracks) const;
  void set_order(bool shuffle, playlist::Repeat repeat) const;
  void edit(QueueEdit edit) const { send(cmd::EditQueue{std::move(edit)}); }

  // Any thread; take the state lock for the read only.
  // The queue's entries, sharing their tracks with the queue: the lock is held only while the
  // pointers are copied.
  std::vector<playlist::QueueEntry> queue_entries() const;
  // The queue's rows as JSON array text, written from queue_entries() after the lock is let
  // go; rows go to `part` in parts while a long queue is written (see JsonArrayParts), and the
  // rest is the answer.
  std::string queue_tracks(std::function<void(std::string)> part = nullptr) const;
  // Copies of the queue's tracks, made after the lock is let go.
  std::vector<playlist::Track> queue_paths() const;
  std::uint64_t queue_version() const;
  std::optional<std::string> locate_track(std::uint64_t id) const;
  EngineSnapshot snapshot() const;

  // Any thread; write the output controls at once, then the state under the state lock.
  void set_volume(float volume) const;
  void set_balance(float balance) const;
  void set_eq(const EqSettings& settings) const;

  // Any thread; the addresses lock / the outcomes lock.
  void add_station_addresses(const std::string& address, const std::vector<std::string>& further,
                             bool complete) const;
  std::vector<StationOutcome> take_station_outcomes() const;

  const std::shared_ptr<EngineShared>& shared() const { return shared_; }
  const EngineSender& sender() const { return sender_; }

  // Tests: an engine without a thread, sharing state with a hand-driven loop.
  Engine(EngineSender sender, std::shared_ptr<EngineShared> shared)
      : sender_(std::move(sender)), shared_(std::move(shared)) {}

private:
  EngineSender sender_;
  std::shared_ptr<EngineShared> shared_;
};

}  // namespace vd::audio

#include "audio/snapshot.h"
