/*
 * Runs the start-up steps in one fixed order and reacts to the main window's events. setup_app
 * alternates between hooks, which bring in the engine, library and other areas, and state objects
 * it registers on the app itself, so later steps can rely on earlier ones. The overloads without a
 * hooks argument use the shared set from startup_hooks(). When the main window is destroyed, the
 * session hook runs first and only then is the caller told to end the process.
 */
#include "lib/setup.h"

#include "lib/schemes.h"
#include "lib/wiring.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "dock/drag.h"
#include "lib/favicon.h"
#include "library/art.h"
#include "library/texts.h"
#include "markets/markets.h"
#include "settings/settings.h"
#include "skins/skins.h"
#include "timers/timers.h"
#include "util/files.h"
#include "visualizers/package.h"
#include "windows/shade.h"

namespace vd::lib {

namespace {

// Calling an empty std::function throws, so the test here is what lets a caller leave hooks unset.
template <class F, class... A>
void run(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

// Only `a` is folded to lower case, so `b` must already be lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with an optional fraction ("5", "5.", ".5", "5.25"), optional exponent.
bool is_decimal(std::string_view s) {
  // Checks the whole grammar up front, because from_chars alone would also accept words such as
  // "nan" and would stop quietly at trailing text.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t whole = 0, fraction = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
  }
  // At least one digit is needed on either side of the point, so ".", "+" and "-.e5" are refused.
  if (whole + fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    // An exponent mark needs digits after it: "5e" and "5e+" are refused.
    if (exponent == 0) return false;
  }
  // Anything left over, even a trailing blank, makes the text invalid.
  return i == s.size();
}

}  // namespace

StartupHooks& startup_hooks() {
  // Filled once, on the first call. Callers get a reference to this one object, so a hook changed
  // through it stays changed for later calls.
  static StartupHooks hooks = [] {
    StartupHooks h;
    install_startup_hooks(h);
    return h;
  }();
  return hooks;
}

std::optional<float> parse_test_volume(const char* text) {
  if (!text) return std::nullopt;
  std::string_view s(text);
  bool negative = !s.empty() && s[0] == '-';
  // from_chars doesn't accept a leading plus, so the sign is taken off here and a minus is put
  // back after parsing.
  std::string_view body = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  // Tests the text with its sign, not `body`. For "+-5" the body "-5" would parse, but the second
  // sign fails here.
  if (!is_decimal(s)) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small even for a double: infinity or zero by the exponent's sign.
    auto e = body.find_first_of("eE");
    // "1e-999" has a minus after the "e" and becomes 0, while "1e999" becomes infinity.
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  if (negative) value = -value;
  // Converting a double beyond the float range is undefined, so such values become infinity first:
  // "1e39" fits a double but not a float.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::string setup_failure_text(const std::string& error) { return SETUP_FAILED + error; }

namespace {

// Temporary files of writes that a killed process never finished; only the names the program's
// own writes use, so nothing a listener put there goes.
void remove_stray_temps(const std::filesystem::path& data, const std::filesystem::path& settings) {
  // The temporary name is worked out once and kept by value in the lambda. In the data folder only
  // an exact match of the whole name is removed.
  remove_files_named(data, [temp = Settings::temp_path(settings).filename()](
                               std::string_view name) { return name == temp.native(); });
  remove_files_named(data / library::ART_FOLDER_NAME, library::is_art_temp_name);
  remove_files_named(data / FAVICON_FOLDER, is_favicon_temp_name);
}

}  // namespace

// Registration order matters to the hooks: each can count on the states registered above its line,
// and on no others. Only a missing data folder makes this function return a failure.
Status setup_app(shell::App& app, const AppPaths& paths, const StartupHooks& hooks) {
  run(hooks.create_engine, app);        // steps 1, 2
  run(hooks.start_tap_thread, app);     // step 3
  run(hooks.start_engine_events, app);  // step 4

  // Checked after the engine hooks, so on this failure whatever they started is already running.
  if (!paths.data_dir) return fail(UNKNOWN_PATH);  // step 5
  const std::string& data_dir = *paths.data_dir;

  const std::string settings = data_dir + "/settings.json";
  // Before anything that writes there, the library thread above all.
  remove_stray_temps(data_dir, settings);
  auto& states = app.states();
  states.manage(Settings::load(settings));                               // step 6
  states.manage(std::make_shared<Markets>());                            // step 7
  states.manage(create_skins_state(app, data_dir, paths.resource_dir));  // step 8
  // The look-ups fetch Skins and the visualizer roots at request time, so registering them before
  // the roots below is fine.
  states.manage(make_resource_lookups(app));
  run(hooks.register_directory, app, data_dir + "/durav-servers.json");  // step 9
  run(hooks.register_library, app, data_dir);                            // step 10
  // Until this is registered, vis_file finds no roots and visualizer requests go unanswered with a
  // file.
  states.manage(
      std::make_shared<vis::VisualizerRoots>(vis::visualizer_dirs(paths.resource_dir, data_dir)));

  // Step 11: nan is ignored so the volume stays a number.
  if (auto volume = parse_test_volume(std::getenv(TEST_VOLUME_VAR)); volume && !std::isnan(*volume))
    run(hooks.set_volume, *volume);

  // Comes after the volume is set, so code that finds the engine through the states sees the test
  // volume already requested.
  run(hooks.register_engine, app);  // step 12

  states.manage(std::make_shared<Timers>());  // step 13
  run(hooks.start_timers_thread, app);

  states.manage(std::make_shared<Drags>());  // step 14
  states.manage(std::make_shared<Shades>());
  states.manage(std::make_shared<Tucked>());

  run(hooks.start_session_restore, app);  // step 15

  if (hooks.restore_startup_layout) {  // step 16
    // The hook is copied into the task, which may run after this function has returned and must
    // not depend on `hooks` still existing. The app is held by pointer and has to outlive the
    // task.
    auto layout = hooks.restore_startup_layout;
    shell::App* handle = &app;
    app.spawn([layout, handle] { layout(*handle); });
  }
  return {};
}

Status setup_app(shell::App& app, const AppPaths& paths) {
  return setup_app(app, paths, startup_hooks());
}

bool on_main_window_event(shell::App& app, std::string_view label, WindowEvent event,
                          const StartupHooks& hooks) {
  // Other windows may gain focus or close without touching the session or ending the program.
  if (label != "main") return false;
  switch (event) {
    case WindowEvent::FocusGained:
      run(hooks.restore_tucked_windows, app);
      return false;
    case WindowEvent::Destroyed:
      // The session is saved before true is returned, since the caller may end the process as soon
      // as it sees it.
      shutdown_app(app, hooks);
      return true;
    case WindowEvent::FocusLost:
    case WindowEvent::Other:
      return false;
  }
  // Reached only for a value outside the enumerators; it counts as an event to ignore.
  return false;
}

bool on_main_window_event(shell::App& app, std::string_view label, WindowEvent event) {
  return on_main_window_event(app, label, event, startup_hooks());
}

void shutdown_app(shell::App& app, const StartupHooks& hooks) { run(hooks.save_session, app); }

void shutdown_app(shell::App& app) { shutdown_app(app, startup_hooks()); }

void notify_library_changed(shell::App& app, const ojson& status) {
  try {
    app.emit("library", status);
  } catch (...) {
    // A failed emit is ignored.
  }
}

}  // namespace vd::lib
