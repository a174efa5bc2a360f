#pragma once
// What the engine's commands and threads need from other areas, connected at start-up.
// Registered once as shared state (`app.states().manage<AudioHooks>(...)`).

#include <functional>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace vd::shell {
class App;
}

namespace vd::audio {

class Engine;
struct EngineSnapshot;

// The two texts the radio hook keeps between calls; owned by the engine-events thread.
struct OutcomeHookMemory {
  std::string last_title;
  std::string last_stream;
};

// Run by the engine-events thread every pass (the radio directory's outcome hook).
using OutcomeHook = std::function<void(shell::App& app, const Engine& engine,
                                       const EngineSnapshot& snapshot, OutcomeHookMemory& memory)>;

struct AudioHooks {
  // The settings store's write and read (main thread); the write's error text is the answer.
  std::function<Status(const std::string& key, const json& value)> set_setting;
  std::function<std::optional<json>(const std::string& key)> get_setting;
  // A copy of the station last started with play_station, or null.
  std::function<ojson()> current_station;
};

}  // namespace vd::audio
