#include "audio/engine_events.h"

#include <thread>

#include "audio/position_watch.h"

namespace vd::audio {

namespace {

bool only_position_moved(const EngineSnapshot& before, EngineSnapshot now) {
  now.seconds = before.seconds;
  return now == before;
}

}  // namespace

bool EngineEvents::pass() {
  EngineSnapshot snapshot = engine_.snapshot();
  moving_ = snapshot.status == PlayState::playing || snapshot.status == PlayState::connecting;
  if (hook_) hook_(app_, engine_, snapshot, memory_);
  // Without a watch (no pages) every change goes to every window; with one, a position that
  // only moved goes to the shown windows that would show it, and to all when what the windows
  // show of it changed.
  const auto shown = [this](const std::string& window) { return app_.shown(window); };
  auto watch = app_.states().try_get<PositionWatch>();
  std::optional<std::vector<PositionGrid>> grids;
  if (watch) grids = watch->shown(shown);
  // A window shown, or told to show the position otherwise, needs it as it is now.
  const bool views_changed = grids != last_grids_ && grids && !grids->empty();
  last_grids_ = grids;
  std::vector<std::string> only;
  if (last_snapshot_) {
    if (*last_snapshot_ == snapshot) return false;
    if (grids && !views_changed && only_position_moved(*last_snapshot_, snapshot)) {
      only = watch->crossed(shown, last_snapshot_->seconds, snapshot.seconds);
      if (only.empty()) return false;
    }
  }
  ojson payload = snapshot_json(snapshot);
  std::string text;
  try {
    text = dump(payload);
  } catch (...) {
    text.clear();
  }
  if (text.empty())
    last_snapshot_.reset();
  else
    last_snapshot_ = std::move(snapshot);
  if (text == last_ && !last_.empty()) return false;
  try {
    if (only.empty())
      app_.emit(ENGINE_EVENT, payload);
    else
      for (const auto& window : only) app_.emit_to(window, ENGINE_EVENT, payload);
  } catch (...) {
    // The next change is emitted again.
  }
  last_ = std::move(text);
  return true;
}

void spawn_engine_events_thread(shell::App& app, Engine engine, OutcomeHook hook) {
  std::thread([&app, engine = std::move(engine), hook = std::move(hook)]() mutable {
    name_this_thread("vd-events");
    auto& changed = engine.shared()->changed;
    EngineEvents events(app, engine, std::move(hook));
    int still = 0;
    for (;;) {
      const auto seen = changed.count();
      std::this_thread::sleep_for(ENGINE_EVENTS_PERIOD);
      const bool emitted = events.pass();
      still = emitted || events.moving() ? 0 : still + 1;
      if (still >= ENGINE_EVENTS_SETTLE_PASSES) {
        changed.wait(seen);
        still = 0;
      }
    }
  }).detach();
}

}  // namespace vd::audio
