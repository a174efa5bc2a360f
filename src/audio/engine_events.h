#pragma once
// The engine-events thread: every 100 ms a snapshot, the radio hook, and the "engine" event when
// the snapshot's text changed; a position that only moved goes to the shown pages that show the
// change, and to no other (see position_watch.h).

#include <chrono>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "audio/hooks.h"
#include "audio/position_watch.h"
#include "shell/app.h"

namespace vd::audio {

inline constexpr auto ENGINE_EVENTS_PERIOD = std::chrono::milliseconds(100);
inline constexpr const char* ENGINE_EVENT = "engine";

// The state one thread keeps between passes.
class EngineEvents {
public:
  EngineEvents(shell::App& app, Engine engine, OutcomeHook hook)
      : app_(app), engine_(std::move(engine)), hook_(std::move(hook)) {}
  // One pass (without the sleep); true when it emitted.
  bool pass();
  // The last pass saw something play or connect: the position or the notice move by themselves.
  bool moving() const { return moving_; }

private:
  shell::App& app_;
  Engine engine_;
  OutcomeHook hook_;
  OutcomeHookMemory memory_;
  std::string last_;
  // The state `last_` was made from: an equal one is not turned into text again.
  std::optional<EngineSnapshot> last_snapshot_;
  // The shown windows' grids at the last pass; none without a watch.
  std::optional<std::vector<PositionGrid>> last_grids_;
  bool moving_ = false;
};

// Passes in a row that must find the snapshot unchanged, nothing playing, before the thread
// sleeps until the engine rings: what a stop or a pause leaves settling (the fade, the last
// position) is still sent.
inline constexpr int ENGINE_EVENTS_SETTLE_PASSES = 3;

// Starts the detached thread with its own copies; `app` lives as long as the process. A pass
// every ENGINE_EVENTS_PERIOD while something plays; while nothing does, it sleeps until the
// engine's `changed` doorbell rings, then passes again a period later.
void spawn_engine_events_thread(shell::App& app, Engine engine, OutcomeHook hook = {});

}  // namespace vd::audio
