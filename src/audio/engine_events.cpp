#include "audio/engine_events.h"

#include <thread>

namespace vd::audio {

bool EngineEvents::pass() {
  EngineSnapshot snapshot = engine_.snapshot();
  moving_ = snapshot.status == PlayState::playing || snapshot.status == PlayState::connecting;
  if (hook_) hook_(app_, engine_, snapshot, memory_);
  if (last_snapshot_ && *last_snapshot_ == snapshot) return false;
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
    app_.emit(ENGINE_EVENT, payload);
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
