/*
 * Runs the engine thread: it takes one command at a time, notes what is heard at that moment, and
 * then changes queue, player and output. New players start through start_item, which readies the
 * output, retires the old player through stop_player and passes the raised generation to the new
 * one. Players answer with SourceStarted and SourceEnded, which are dropped if their generation is
 * no longer current. The state lock is held in short stretches and let go before start_item or
 * stop_player is called, since both take it themselves.
 */
#include "audio/engine_loop.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "audio/tap.h"
#include "audio/texts.h"

namespace vd::audio {

// The caller holds state_lock. Falls back from the timeline to the state's own id and position
// when no record has begun.
Heard find_heard_locked(EngineShared& shared) {
  Heard heard;
  auto& s = shared.state;
  heard.status = s.status;
  const auto& controls = *shared.output;
  // A count from another generation belongs to a source already replaced, so 0 is used, which
  // points at the start of the new timeline.
  const std::uint64_t frames =
      controls.source_generation.load(std::memory_order_relaxed) == shared.generation.load()
          ? controls.frames_played.load(std::memory_order_relaxed)
          : 0;
  // Searched from the newest record back, since the player may have started entries that are not
  // heard yet. With records at frames 0 and 441,000 and a rate of 44,100, 352,800 frames played
  // give the first entry at 8 s, and 485,100 the second at 1 s, each plus its start_seconds.
  for (auto it = s.timeline.rbegin(); it != s.timeline.rend(); ++it) {
    if (it->start_frame <= frames) {
      heard.entry = *it;
      const double rate = static_cast<double>(std::max<std::uint64_t>(shared.rate.load(), 1));
      heard.position = static_cast<double>(frames - it->start_frame) / rate + it->start_seconds;
      return heard;
    }
  }
  heard.entry.id = s.current_id;
  heard.position = s.position;
  return heard;
}

// sender_ is built from the member channel_, because the parameter has been moved from by then;
// channel_ must therefore be declared before sender_.
EngineLoop::EngineLoop(std::shared_ptr<EngineShared> shared,
                       std::shared_ptr<CommandChannel> channel, PlayerFactory player,
                       std::shared_ptr<AudioBackend> backend, std::shared_ptr<TapRing> tap)
    : shared_(std::move(shared)),
      channel_(std::move(channel)),
      sender_(channel_),
      player_(std::move(player)),
      backend_(std::move(backend)),
      tap_(std::move(tap)) {}

// Needed after each successful open or reopen: find_heard_locked divides by this rate to turn
// frames into seconds. output_ must be set.
void EngineLoop::note_device() {
  shared_->rate.store(output_->rate);
  std::lock_guard guard(shared_->state_lock);
  shared_->state.device = device_text(output_->device_name, output_->rate);
}

// A failure leaves output_ empty, and ready_output tries again at the next start.
bool EngineLoop::open() {
  auto opened = open_first();
  if (!opened) output_failed(opened.error());
  return opened.ok();
}

Status EngineLoop::open_first() {
  // The callback holds a copy of the sender, not the loop, and merely posts a command, so the
  // reopening is done on the engine thread.
  EngineSender lost_sender = sender_;
  auto opened = open_output(backend_, shared_->output, tap_,
                            [lost_sender] { lost_sender.send(cmd::OutputLost{}); });
  if (!opened) return fail(opened.error());
  output_ = std::move(*opened);
  set_streaming(true);
  note_device();
  return {};
}

void EngineLoop::output_failed(const std::string& text) {
  std::lock_guard guard(shared_->state_lock);
  shared_->state.status = PlayState::error;
  shared_->state.error = std::string(OUTPUT_OPEN_FAILED) + text;
}

void EngineLoop::set_streaming(bool on) {
  shared_->output->streaming.store(on);
  // Rung after the store, so a thread that wakes finds the new value.
  tap_doorbell().ring();
}

// True tells resume that the reopened output cannot go on with the old source and the entry must
// be decoded again. False means a first opening, an output already in use, or a reopening without
// that need. start_item ignores the difference, as it starts a new player anyway.
Result<bool> EngineLoop::ready_output() {
  if (!output_) {
    auto opened = open_first();
    if (!opened) return fail(opened.error());
    return false;
  }
  // A stream closed for quiet and a lost device both go on to the reopening below.
  if (output_->stream && !output_->lost->load()) return false;
  auto reopened = reopen_output(*output_);
  if (!reopened) return reopened;
  set_streaming(true);
  note_device();
  return reopened;
}

// A pause counts as idle, so a long one closes the device too. Connecting does not, since its
// source is about to need the stream.
bool EngineLoop::nothing_plays() {
  std::lock_guard guard(shared_->state_lock);
  const auto st = shared_->state.status;
  return st == PlayState::stopped || st == PlayState::error || st == PlayState::paused;
}

// The answer tells run whether to keep checking: true while an idle stream has not been quiet for
// long enough, false once it is closed or there is nothing to close.
bool EngineLoop::close_if_quiet() {
  if (!output_ || !output_->stream || !nothing_plays()) return false;
  const auto quiet = shared_->output->quiet_frames.load(std::memory_order_relaxed);
  if (quiet < QUIET_FRAMES_BEFORE_CLOSE) return true;
  close_output_stream(*output_);
  set_streaming(false);
  return false;
}

void EngineLoop::run() {
  // The timed wait is needed only while an open stream idles; otherwise the thread sleeps until a
  // command comes.
  quiet_watch_ = output_ && output_->stream && nothing_plays();
  for (;;) {
    if (quiet_watch_) {
      auto command = channel_->receive_for(QUIET_CHECK);
      if (!command) {
        quiet_watch_ = close_if_quiet();
        continue;
      }
      handle(std::move(*command));
    } else {
      handle(channel_->receive());
    }
    // Worked out again, because the command may have started, paused or stopped playback, or
    // opened the stream.
    quiet_watch_ = output_ && output_->stream && nothing_plays();
  }
}

void EngineLoop::set_status(PlayState status) {
  std::lock_guard guard(shared_->state_lock);
  shared_->state.status = status;
}

void EngineLoop::handle(EngineCommand command) {
  Heard heard;
  {
    std::lock_guard guard(shared_->state_lock);
    // Taken before the command is carried out: stop_player clears the timeline and raises the
    // generation, after which the heard position could not be found.
    heard = find_heard_locked(*shared_);
  }
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::PlayTracks>) {
          on_play_tracks(c, heard);
        } else if constexpr (std::is_same_v<T, cmd::LoadQueue>) {
          on_load_queue(c);
        } else if constexpr (std::is_same_v<T, cmd::EditQueue>) {
          on_edit(c, heard);
        } else if constexpr (std::is_same_v<T, cmd::PlayId>) {
          start_item(c.id, 0.0, false);
        } else if constexpr (std::is_same_v<T, cmd::Play>) {
          on_play(heard);
        } else if constexpr (std::is_same_v<T, cmd::PauseToggle>) {
          on_pause_toggle(heard);
        } else if constexpr (std::is_same_v<T, cmd::Stop>) {
          // The heard entry becomes the current one, so a later Play starts it from its beginning.
          stop_player(heard.entry.id);
          set_status(PlayState::stopped);
        } else if constexpr (std::is_same_v<T, cmd::Skip>) {
          std::optional<std::uint64_t> next;
          {
            std::lock_guard guard(shared_->state_lock);
            // Steps from the entry heard, not from one the player has already begun ahead of it.
            // With nowhere to step, playback goes on unchanged.
            next = shared_->state.queue.step(heard.entry.id, c.by);
          }
          if (next) start_item(*next, 0.0, false);
        } else if constexpr (std::is_same_v<T, cmd::Seek>) {
          on_seek(c.seconds, heard);
        } else if constexpr (std::is_same_v<T, cmd::SourceStarted>) {
          on_source_started(c);
        } else if constexpr (std::is_same_v<T, cmd::SourceEnded>) {
          on_source_ended(c, heard);
        } else if constexpr (std::is_same_v<T, cmd::OutputLost>) {
          on_output_lost(heard);
        }
      },
      command);
  shared_->changed.ring();
}

void EngineLoop::on_play_tracks(cmd::PlayTracks& c, const Heard& heard) {
  std::optional<std::uint64_t> id;
  playlist::NewTracks fresh(std::move(c.tracks));
  playlist::DroppedEntries dropped;  // let go of after the lock, also on the way out below
  {
    std::lock_guard guard(shared_->state_lock);
    auto& queue = shared_->state.queue;
    dropped = queue.replace(std::move(fresh), c.start);
    // An empty list or a start past its end leaves id unset, and the code below stops playback
    // instead.
    if (c.start < queue.entries().size()) id = queue.entries()[c.start].id;
  }
  if (id) {
    start_item(*id, 0.0, false);
    return;
  }
  // Nothing to start: the old player must not keep playing the replaced queue.
  stop_player(heard.entry.id);
  std::lock_guard guard(shared_->state_lock);
  auto& s = shared_->state;
  s.status = PlayState::stopped;
  // stop_player may have kept the heard entry's record, which belongs to the replaced queue.
  s.timeline.clear();
  s.current_id = s.queue.entries().empty() ? 0 : s.queue.entries().front().id;
  s.position = 0.0;
}

void EngineLoop::on_load_queue(cmd::LoadQueue& c) {
  playlist::NewTracks fresh(std::move(c.tracks));
  std::lock_guard guard(shared_->state_lock);
  auto& s = shared_->state;
  // A queue whose version has left 0 is not overwritten. Loading starts nothing; it just chooses
  // the entry a later Play begins with.
  if (s.queue.version != 0) return;
  s.queue.replace(std::move(fresh), c.index);
  if (c.index < s.queue.entries().size()) {
    s.current_id = s.queue.entries()[c.index].id;
  } else {
    s.current_id = s.queue.entries().empty() ? 0 : s.queue.entries().front().id;
  }
  s.position = 0.0;
}

// Runs the edit, then checks whether the entries the player started after the heard one are still
// those the queue would play. If A is heard, B was started behind it and the edit puts X between
// them, the audio made ready is wrong, and A restarts from its heard position.
void EngineLoop::on_edit(cmd::EditQueue& c, const Heard& heard) {
  bool restart = false;
  {
    std::lock_guard guard(shared_->state_lock);
    auto& s = shared_->state;
    if (c.edit) c.edit(s.queue, heard.entry.id);
    const auto& started = s.started_ids;
    auto last = std::find(started.rbegin(), started.rend(), heard.entry.id);
    // Turns the reverse iterator into an index: for started ids 7, 8, 9 with 8 heard, rend() -
    // last is 2, so place is 1 and rest is 2. An id not found gives rest 0 and nothing to compare.
    std::size_t place = last == started.rend()
                            ? started.size()
                            : static_cast<std::size_t>(started.rend() - last - 1);
    std::size_t rest = place < started.size() ? started.size() - place : 0;
    bool diverged = false;
    while (rest >= 2) {
      const auto id = started[place];
      std::optional<std::uint64_t> expected;
      // Under repeat one the same entry is expected again, unless the edit removed it; then step
      // decides.
      if (s.queue.repeat == playlist::Repeat::one && s.queue.find(id)) {
        expected = id;
      } else {
        expected = s.queue.step(id, 1);
      }
      if (!expected || *expected != started[place + 1]) {
        diverged = true;
        break;
      }
      ++place;
      --rest;
    }
    switch (s.status) {
      case PlayState::stopped:
      case PlayState::error:
        // With nothing playing, the edit matters here only if it took the heard entry away; the
        // front of the queue takes its place.
        if (!s.queue.find(heard.entry.id)) {
          s.timeline.clear();
          s.current_id = s.queue.entries().empty() ? 0 : s.queue.entries().front().id;
          s.position = 0.0;
        }
        break;
      case PlayState::connecting:
        break;
      case PlayState::playing:
      case PlayState::paused:
        // A live stream has no earlier position to restart from, so it plays on.
        restart = diverged && !heard.entry.live;
        break;
    }
  }
  if (restart) start_item(heard.entry.id, heard.position, heard.status == PlayState::paused);
}

void EngineLoop::on_play(const Heard& heard) {
  switch (heard.status) {
    case PlayState::connecting:
    case PlayState::playing:
      return;
    case PlayState::paused:
      resume(heard);
      return;
    case PlayState::stopped:
    case PlayState::error:
      break;
  }
  std::optional<std::uint64_t> target;
  {
    std::lock_guard guard(shared_->state_lock);
    const auto& queue = shared_->state.queue;
    // Tries the heard entry, then its successor, then the front of the queue. An empty queue
    // starts nothing.
    if (queue.find(heard.entry.id)) {
      target = heard.entry.id;
    } else if (auto next = queue.step(heard.entry.id, 1)) {
      target = next;
    } else if (!queue.entries().empty()) {
      target = queue.entries().front().id;
    }
  }
  if (target) start_item(*target, 0.0, false);
}

void EngineLoop::on_pause_toggle(const Heard& heard) {
  if (heard.status == PlayState::playing) {
    shared_->output->paused.store(true);
    set_status(PlayState::paused);
    // A paused station's player is stopped, and resume starts it afresh. stop_player leaves the
    // status alone, so it stays paused.
    if (heard.entry.live) stop_player(heard.entry.id);
  } else if (heard.status == PlayState::paused) {
    resume(heard);
  }
}

void EngineLoop::on_seek(double seconds, const Heard& heard) {
  const auto st = heard.status;
  if (st != PlayState::connecting && st != PlayState::playing && st != PlayState::paused) return;
  if (heard.entry.live) return;
  // Stays half a second short of a known end: in a 200 s entry a seek to 300 lands at 199.5, and
  // an entry under half a second goes to 0.
  const double limit = heard.entry.duration ? std::max(*heard.entry.duration - 0.5, 0.0)
                                            : std::numeric_limits<double>::max();
  // NaN seconds fall to 0 through max.
  const double target = std::min(limit, std::max(seconds, 0.0));
  start_item(heard.entry.id, std::isnan(target) ? 0.0 : target, st == PlayState::paused);
}

void EngineLoop::on_source_started(cmd::SourceStarted& c) {
  // A late report from a player already stopped must not replace the present source.
  if (c.generation != shared_->generation.load()) return;
  push_source(c.generation, std::move(c.source));
  // start_item has set the flag by now, so an entry sought or restarted during a pause comes back
  // paused.
  set_status(shared_->output->paused.load() ? PlayState::paused : PlayState::playing);
}

void EngineLoop::on_source_ended(cmd::SourceEnded& c, const Heard& heard) {
  if (c.generation != shared_->generation.load()) return;
  // Must come before the state is written, because stop_player clears the error text set below.
  stop_player(heard.entry.id);
  std::lock_guard guard(shared_->state_lock);
  auto& s = shared_->state;
  if (c.error) {
    s.status = PlayState::error;
    s.error = *c.error;
  } else {
    s.status = PlayState::stopped;
    s.error.clear();
  }
}

void EngineLoop::on_output_lost(const Heard& heard) {
  // A stream closed for quiet has nothing to move: the next start opens the default device of
  // that moment.
  if (!output_ || !output_->stream) return;
  auto reopened = reopen_output(*output_);
  if (!reopened) {
    std::fprintf(stderr, "%s%s\n", OUTPUT_REOPEN_FAILED, reopened.error().c_str());
    return;
  }
  note_device();
  const auto st = heard.status;
  // A station rejoins at 0, while a file goes on from the position heard when the command was
  // taken up.
  if (*reopened &&
      (st == PlayState::connecting || st == PlayState::playing || st == PlayState::paused)) {
    start_item(heard.entry.id, heard.entry.live ? 0.0 : heard.position, st == PlayState::paused);
  }
}

void EngineLoop::start_item(std::uint64_t id, double seconds, bool paused) {
  {
    std::lock_guard guard(shared_->state_lock);
    // An id no longer in the queue starts nothing and leaves the present player running.
    if (!shared_->state.queue.locate(id)) return;
  }
  // No output, one closed while nothing played, or a lost one: opened here, on the default
  // device of this moment; the player started below takes its rate. Without one nothing
  // starts, and the snapshot says why.
  if (auto ready = ready_output(); !ready) {
    stop_player(id);
    output_failed(ready.error());
    return;
  }
  const auto generation = stop_player(id);
  shared_->output->paused.store(paused);
  {
    std::lock_guard guard(shared_->state_lock);
    auto& s = shared_->state;
    s.status = PlayState::connecting;
    s.current_id = id;
    s.position = seconds;
    // stop_player left at most this entry's own record, starting at frame 0. For a seek to 90 s it
    // is kept with start_seconds 90, so its title and duration stay known and the position reads
    // 90 before any frame is played. A start at 0 clears it.
    if (seconds > 0 && !s.timeline.empty()) {
      s.timeline.front().start_seconds = seconds;
    } else {
      s.timeline.clear();
    }
  }
  if (player_) {
    const auto rate = output_ ? output_->rate : static_cast<std::uint32_t>(shared_->rate.load());
    player_(PlayerContext{sender_, shared_, generation, rate, id, seconds});
  }
}

// Retires the current player and returns the generation its successor must carry. The record of
// the given id survives, the other records go, and setting the status is left to the caller.
std::uint64_t EngineLoop::stop_player(std::uint64_t id) {
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(shared_->state_lock);
    auto& s = shared_->state;
    std::optional<TimelineEntry> kept;
    for (auto it = s.timeline.rbegin(); it != s.timeline.rend(); ++it) {
      if (it->id == id) {
        kept = *it;
        break;
      }
    }
    s.timeline.clear();
    if (kept) {
      // The next source's frames count from 0, so the kept record must match from its start.
      kept->start_frame = 0;
      s.timeline.push_back(std::move(*kept));
    }
    s.current_id = id;
    s.position = 0.0;
    s.started_ids.clear();
    s.error.clear();
    s.notice.clear();
    // Raised inside the state lock, so that others holding it see the emptied timeline and the new
    // generation together.
    generation = shared_->generation.fetch_add(1) + 1;
  }
  {
    // Taken once, so that a player thread that saw the old generation is already waiting.
    std::lock_guard wake(shared_->generation_lock);
  }
  shared_->generation_moved.notify_all();
  // A ring whose writing end is already released replaces the old source, so the output does not
  // go on with what that player had buffered.
  auto [writer, silence] = make_sample_ring(2);
  writer.release();
  push_source(generation, std::move(silence));
  return generation;
}

void EngineLoop::resume(const Heard& heard) {
  // Pausing stopped the station's player, so there is nothing to continue.
  if (heard.entry.live) {
    start_item(heard.entry.id, 0.0, false);
    return;
  }
  // The device may have been closed during the pause; a new one at another rate decodes the
  // entry again from where it was.
  auto ready = ready_output();
  if (!ready) {
    // The status stays paused, so another Play or PauseToggle tries the output again.
    std::lock_guard guard(shared_->state_lock);
    shared_->state.error = std::string(OUTPUT_OPEN_FAILED) + ready.error();
    return;
  }
  if (*ready) {
    start_item(heard.entry.id, heard.position, false);
    return;
  }
  // Cleared before the wake-up, so a woken player finds the pause over.
  shared_->output->paused.store(false);
  {
    // A player waiting on its full ring sleeps while paused.
    std::lock_guard wake(shared_->generation_lock);
  }
  shared_->generation_moved.notify_all();
  std::lock_guard guard(shared_->state_lock);
  shared_->state.status = PlayState::playing;
  shared_->state.error.clear();
}

void EngineLoop::push_source(std::uint64_t generation, SampleSource source) {
  // Without an output the source is let go when this returns.
  if (output_) push_output_source(*output_, generation, std::move(source));
}

}  // namespace vd::audio
