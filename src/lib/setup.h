#pragma once
// Start-up and shut-down of the back end: the data folder, the state objects in their fixed
// order, the worker threads, the window-event hook and the command table.
//
// The steps that belong to areas built elsewhere (engine, tap, directory, library, timers
// thread, session, layouts, tuck) come in through StartupHooks, so the order is written once
// here and tests can run it with fakes. An empty hook is skipped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "shell/app.h"
#include "util/result.h"

namespace vd::lib {

inline constexpr int START_FAILURE_EXIT = 101;
inline constexpr const char* UNKNOWN_PATH = "unknown path";
inline constexpr const char* SETUP_FAILED =
    "Failed to setup app: error encountered during setup hook: ";
inline constexpr const char* COULD_NOT_START = "Varno Durav could not start";
inline constexpr const char* THREAD_FAILED = "unable to create thread with 8MiB stack";
inline constexpr const char* TEST_VOLUME_VAR = "VARNO_TEST_VOLUME";

struct AppPaths {
  std::optional<std::string> data_dir;  // "<data home>/dOrv"; none when it cannot be found
  std::string resource_dir;             // empty when not found
};

// $XDG_DATA_HOME/dOrv (absolute only), else $HOME/.local/share/dOrv, else "unknown path".
Result<std::string> find_data_dir();
// <prefix>/share/varno-durav beside the executable, else the source tree's resources folder;
// empty when neither exists.
std::string find_resource_dir();
AppPaths find_app_paths();

struct StartupHooks {
  // Steps 1 and 2: the tap ring and Engine::new (which starts the engine thread).
  std::function<void(shell::App&)> create_engine;
  // Step 3: the tap thread with the ring's consumer side.
  std::function<void(shell::App&)> start_tap_thread;
  // Step 4: the engine-events thread.
  std::function<void(shell::App&)> start_engine_events;
  // Step 9: Directory::new with the server-list path, then manage().
  std::function<void(shell::App&, const std::string& servers_path)> register_directory;
  // Step 10: Library::new with the data folder and the change callback, then manage().
  std::function<void(shell::App&, const std::string& data_dir)> register_library;
  // Step 11: Engine::set_volume (the engine clamps to 0..1).
  std::function<void(float volume)> set_volume;
  // Step 12: manage() the engine made in create_engine.
  std::function<void(shell::App&)> register_engine;
  // Step 13, after Timers is registered.
  std::function<void(shell::App&)> start_timers_thread;
  // Step 15.
  std::function<void(shell::App&)> start_session_restore;
  // Step 16: runs inside the one task spawned on the pool.
  std::function<void(shell::App&)> restore_startup_layout;
  // Window-event hook: focus gained on main.
  std::function<void(shell::App&)> restore_tucked_windows;
  // Window-event hook: main destroyed, before the exit.
  std::function<void(shell::App&)> save_session;
};

// The hooks the real program uses; the lead fills them in before run_app starts the shell.
StartupHooks& startup_hooks();

// The start-up hook. Fails with "unknown path" (after steps 1 to 4) when there is no data folder;
// nothing is registered then. Never blocks.
Status setup_app(shell::App& app, const AppPaths& paths, const StartupHooks& hooks);
Status setup_app(shell::App& app, const AppPaths& paths);

// The text run_app prints for a failed start-up hook.
std::string setup_failure_text(const std::string& error);

// VARNO_TEST_VOLUME: a strict float (sign, digits, fraction, exponent, or inf/infinity in any
// case, no blanks). Nothing for anything else, nan included.
std::optional<float> parse_test_volume(const char* text);

// Every command built so far.
commands::Table build_command_table();

enum class WindowEvent { FocusGained, FocusLost, Destroyed, Other };

// The window-event hook; acts only on the window labelled exactly "main". Returns true when
// the process should now end with exit code 0 (the session has been saved).
bool on_main_window_event(shell::App& app, std::string_view label, WindowEvent event,
                          const StartupHooks& hooks);
bool on_main_window_event(shell::App& app, std::string_view label, WindowEvent event);

// Saves what is saved at shut-down (the session).
void shutdown_app(shell::App& app, const StartupHooks& hooks);
void shutdown_app(shell::App& app);

// The change callback for Library::new: emits "library" with the status to every window.
void notify_library_changed(shell::App& app, const ojson& status);

}  // namespace vd::lib
