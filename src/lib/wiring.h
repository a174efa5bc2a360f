#pragma once
// Connects the start-up steps to the areas that own them: engine, player and station streams,
// directory, library, session.

#include <string>

#include "lib/setup.h"

namespace vd::lib {

void install_startup_hooks(StartupHooks& hooks);

// Only under automation: the station directory of a test, read from a JSON file
// {"base": "https://127.0.0.1:<port>", "servers": ["https://..."], "ca_file": "<path>"},
// in place of the public one. Call before the start-up steps run.
void use_test_directory(const std::string& config_file);

// Registers what the window openers ask of the library (window_services.cpp).
void register_window_services(shell::App& app);

}  // namespace vd::lib
