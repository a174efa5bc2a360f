/*
 * Carries the play queue and its settings across restarts, with one long-lived thread that first
 * feeds the stored values into the engine and then polls snapshots for changes worth writing back.
 * A mark, made of the queue version and current id last saved, decides whether a save has work to
 * do. Saving stays off until the stored queue has reached the engine, so an early save cannot
 * replace it.
 */
#include "audio/session.h"

#include <iostream>
#include <thread>

#include "audio/snapshot.h"
#include "shell/app.h"

namespace vd::audio {
namespace {

inline constexpr char NOT_RESTORED[] = "playlist not restored: ";
inline constexpr char NOT_SAVED[] = "playlist not saved: ";

playlist::Repeat read_repeat(const json& value) {
  auto r = playlist::repeat_from_json(value);
  return r ? *r : playlist::Repeat::off;
}

// Anything but a non-negative integer gives 0: 7 stays 7, while -1, 2.5, a string or null start at
// the first entry.
std::size_t read_index(const json& value) {
  if (value.is_number_unsigned()) return static_cast<std::size_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::size_t>(value.get<std::int64_t>());
  return 0;
}

}  // namespace

Session::Session(Engine engine, SessionStore store, SessionTiming timing)
    : engine_(std::move(engine)), store_(std::move(store)), timing_(timing) {}

bool Session::stopped() const {
  std::lock_guard lock(stop_lock_);
  return stop_;
}

// The flag is set before the ring, so a watch woken from its wait on `changed` already finds it
// true.
void Session::stop() {
  {
    std::lock_guard lock(stop_lock_);
    stop_ = true;
  }
  engine_.shared()->changed.ring();
}

bool Session::saved(const EngineSnapshot& snap) const {
  std::lock_guard lock(mark_lock_);
  return snap.queue_version == saved_version_ && snap.id == saved_id_;
}

bool Session::armed() const {
  std::lock_guard lock(mark_lock_);
  return armed_;
}

void Session::restore() {
  auto setting = [&](const char* key) {
    return store_.get_setting ? store_.get_setting(key) : json(nullptr);
  };
  const bool shuffle = setting("shuffle") == json(true);
  const playlist::Repeat repeat = read_repeat(setting("repeat"));
  if (json eq = setting("eq"); !eq.is_null()) {
    try {
      engine_.set_eq(eq.get<EqSettings>());
    } catch (const std::exception&) {
      // An unreadable equalizer setting is left alone.
    }
  }
  const std::size_t index = read_index(setting("queueIndex"));

  auto tracks = store_.load_queue
                    ? store_.load_queue()
                    : Result<std::vector<playlist::Track>>(std::vector<playlist::Track>{});
  // Returning here leaves the mark unarmed, so later save() calls do nothing and the unreadable
  // stored queue is not overwritten.
  if (!tracks) {
    std::string line = NOT_RESTORED + tracks.error();
    if (store_.log)
      store_.log(line);
    else
      std::cerr << line << std::endl;
    return;
  }
  engine_.send(cmd::LoadQueue{std::move(*tracks), index});
  engine_.set_order(shuffle, repeat);
  // Version 0 means the engine has not taken the load yet.
  while (engine_.queue_version() == 0) {
    if (stopped()) return;
    std::this_thread::sleep_for(timing_.start_poll);
  }
  {
    std::lock_guard lock(mark_lock_);
    armed_ = true;
    // A loaded queue has a version other than 0, so this mark makes the first settled pass write
    // it once.
    saved_version_ = 0;
    saved_id_ = 0;
  }

  std::uint64_t last_version = 0, last_id = 0;
  auto last_change = std::chrono::steady_clock::now();
  auto& changed = engine_.shared()->changed;
  while (!stopped()) {
    // Counted before the snapshot, so a change arriving after it still makes the count differ from
    // `seen` at the wait below.
    const auto seen = changed.count();
    std::this_thread::sleep_for(timing_.poll);
    EngineSnapshot snap = engine_.snapshot();
    if (snap.queue_version == last_version && snap.id == last_id) {
      // Each change restarts the settle time, so a burst of edits leads to one save after it ends.
      if (std::chrono::steady_clock::now() - last_change > timing_.settle) save();
    } else {
      last_change = std::chrono::steady_clock::now();
      last_version = snap.queue_version;
      last_id = snap.id;
    }
    // Everything is saved and nothing plays (a playing list moves on by itself): nothing to
    // look at until the engine changes.
    const bool moving = snap.status == PlayState::playing || snap.status == PlayState::connecting;
    if (!moving && snap.queue_version == last_version && snap.id == last_id && saved(snap)) {
      changed.wait(seen);
      last_change = std::chrono::steady_clock::now();
    }
  }
}

// The mark's lock is held throughout, so the two threads' saves cannot interleave; the engine's
// state lock is taken inside it, never the other way round here.
void Session::save() {
  std::lock_guard lock(mark_lock_);
  if (!armed_) return;
  EngineSnapshot snap = engine_.snapshot();
  if (snap.queue_version == saved_version_ && snap.id == saved_id_) return;
  // When only the current id moved, the queue is not rewritten, just the index.
  if (snap.queue_version != saved_version_ && store_.save_queue) {
    if (auto saved = store_.save_queue(engine_.queue_paths()); !saved) {
      std::string line = NOT_SAVED + saved.error();
      if (store_.log)
        store_.log(line);
      else
        std::cerr << line << std::endl;
      // The mark keeps its old values, so the next save tries again.
      return;
    }
  }
  if (store_.set_setting) {
    json index = snap.index ? json(*snap.index) : json(nullptr);
    (void)store_.set_setting("queueIndex", index);
  }
  saved_version_ = snap.queue_version;
  saved_id_ = snap.id;
}

void start_session_restore(std::shared_ptr<Session> session) {
  // The captured pointer keeps the session alive for as long as the detached thread runs.
  std::thread([session] {
    name_this_thread("vd-session");
    session->restore();
  }).detach();
}

void save_session(shell::App& app) {
  if (auto session = app.states().try_get<Session>()) session->save();
}

}  // namespace vd::audio
