#include "audio/startup.h"

#include "audio/engine_events.h"
#include "audio/tap.h"

namespace vd::audio {

Engine start_engine(shell::App& app, EngineOptions options, OutcomeHook hook) {
  if (!options.tap) options.tap = make_tap_ring();
  auto tap = options.tap;
  Engine engine = Engine::create(std::move(options));
  spawn_tap_thread(engine.shared()->output, std::move(tap));
  spawn_engine_events_thread(app, engine, std::move(hook));
  return engine;
}

}  // namespace vd::audio
