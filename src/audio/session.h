#pragma once
// Session save and restore: the queue, the current entry, shuffle, repeat and the equalizer
// survive a restart. The restore thread restores them, then stays as the autosave watch; the
// same save runs once more when the main window is destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "playlist/track.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::shell {
class App;
}

namespace vd::audio {

// What the session reads and writes, outside the engine (the settings store and the saved
// queue of the library database). Called from the restore thread and the main thread.
struct SessionStore {
  std::function<json(const std::string& key)> get_setting;
  std::function<Status(const std::string& key, json value)> set_setting;
  std::function<Result<std::vector<playlist::Track>>()> load_queue;
  std::function<Status(const std::vector<playlist::Track>& tracks)> save_queue;
  std::function<void(const std::string& line)> log;  // empty: standard error
};

struct SessionTiming {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds settle{1000};
  std::chrono::milliseconds start_poll{20};
};

class Session {
public:
  Session(Engine engine, SessionStore store, SessionTiming timing = {});

  // The restore thread's body: restores, arms the save mark, then watches and saves until
  // stop() (tests only; the running program never stops it). Returns at once when the saved
  // queue cannot be read. Looks every `poll` while something is left to save, and sleeps on
  // the engine's `changed` doorbell once everything is.
  void restore();
  // Saves the queue (when its version changed) and the current entry's index. Does nothing
  // until the restore has armed the mark. Restore thread or main thread; takes the mark's lock.
  void save();
  void stop();
  bool armed() const;

private:
  bool stopped() const;
  // The mark holds this snapshot's queue version and current id.
  bool saved(const EngineSnapshot& snap) const;

  Engine engine_;
  SessionStore store_;
  SessionTiming timing_;
  mutable std::mutex mark_lock_;
  bool armed_ = false;
  std::uint64_t saved_version_ = 0;
  std::uint64_t saved_id_ = 0;
  mutable std::mutex stop_lock_;
  bool stop_ = false;
};

// Start-up: starts the detached restore thread of a registered Session.
void start_session_restore(std::shared_ptr<Session> session);
// Main window destroyed: the last save, through the registered Session (none: nothing).
void save_session(shell::App& app);

}  // namespace vd::audio
