#pragma once
// Connects the start-up steps to the areas that own them: engine, player and station streams,
// directory, library, session.

#include "lib/setup.h"

namespace vd::lib {

void install_startup_hooks(StartupHooks& hooks);

// Registers what the window openers ask of the library and the sample tap (window_services.cpp).
void register_window_services(shell::App& app);

}  // namespace vd::lib
