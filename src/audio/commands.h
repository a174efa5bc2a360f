#pragma once
// The engine's commands: transport and mixer, the phone and TV answers, eq_set and the sample
// tap. Handlers find `Engine` (and `AudioHooks`) in the state registry.

#include "commands/dispatch.h"

namespace vd::audio {

void add_audio_commands(commands::Table& table);

}  // namespace vd::audio
