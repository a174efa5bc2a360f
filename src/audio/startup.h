#pragma once
// Start-up of the playback engine's threads, in their order: the engine thread (inside
// Engine::create), the tap thread, the engine-events thread.

#include "audio/engine.h"
#include "audio/hooks.h"
#include "shell/app.h"

namespace vd::audio {

// Main thread, once. `options.tap` is created here when null. The caller registers the returned
// handle (`app.states().manage(std::make_shared<Engine>(engine))`).
Engine start_engine(shell::App& app, EngineOptions options, OutcomeHook hook = {});

}  // namespace vd::audio
