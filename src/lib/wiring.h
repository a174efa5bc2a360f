#pragma once
// Connects the start-up steps to the areas that own them: engine, player and station streams,
// directory, library, session.

#include "lib/setup.h"

namespace vd::lib {

void install_startup_hooks(StartupHooks& hooks);

}  // namespace vd::lib
