/*
 * Fills the table of start-up hooks with the functions that build the engine, the station
 * directory, the library and the session and put them into the app's states. The engine is made by
 * one hook and kept in a static slot, because later hooks set its volume, register it and restore
 * the session on it; they do without it when the slot is empty. What one area needs from another
 * is handed over as callbacks that look up Settings or Library when called, so those states must
 * exist by the first call, not at registration.
 */
#include "lib/wiring.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio/engine.h"
#include "audio/hooks.h"
#include "audio/player.h"
#include "audio/position_watch.h"
#include "audio/queue_commands.h"
#include "audio/session.h"
#include "audio/startup.h"
#include "durav/directory.h"
#include "durav/hook.h"
#include "durav/play.h"
#include "durav/sites.h"
#include "durav/stream/station_stream.h"
#include "library/library.h"
#include "library/playlists_db.h"
#include "library/track_details.h"
#include "settings/settings.h"
#include "shell/helpers.h"
#include "timers/timers.h"
#include "windows/layouts.h"
#include "windows/shade.h"

namespace vd::lib {

namespace {

// The engine made in step 2, kept for the steps that register it and set its volume.
std::shared_ptr<audio::Engine>& engine_slot() {
  // Empty until create_engine fills it. The static holds its own share, so the engine lives on
  // even when the app's states let go of theirs.
  static std::shared_ptr<audio::Engine> engine;
  return engine;
}

// Fits the station stream opener to the signature the player expects. `open_by` is a point in
// time, not a duration, so time spent before this call already counts against it. An error is
// passed on unchanged.
Result<audio::OpenedStream> open_station(const std::string& address, const std::string& name,
                                         audio::TitleRecorder record,
                                         std::chrono::steady_clock::time_point open_by) {
  durav::stream::TitleSink sink{name, std::move(record)};
  durav::stream::StreamOptions config;
  config.open_by = open_by;
  auto opened = durav::stream::open_station_stream(address, std::move(sink), config);
  if (!opened) return std::move(opened).take_error();
  return audio::OpenedStream{std::move(opened->reader), std::move(opened->content_type)};
}

// Sets the station opener alone; the other options keep their defaults.
audio::PlayerOptions player_options() {
  audio::PlayerOptions options;
  options.services.open_station = open_station;
  return options;
}

// The callbacks keep a plain pointer to the app, which must therefore outlive them. Settings is
// looked up anew on each call.
void register_audio_hooks(shell::App& app) {
  auto hooks = std::make_shared<audio::AudioHooks>();
  shell::App* a = &app;
  hooks->set_setting = [a](const std::string& key, const json& value) {
    return a->states().get<Settings>().set(key, value);
  };
  hooks->get_setting = [a](const std::string& key) -> std::optional<json> {
    return a->states().get<Settings>().get(key);
  };
  hooks->current_station = [] { return durav::current_station_value(); };
  app.states().manage(hooks);
}

// What the queue commands take from the areas built on the engine.
void register_queue_services(shell::App& app) {
  // Only save_setting needs the app, so the other three are assigned directly.
  auto services = std::make_shared<audio::QueueServices>();
  shell::App* a = &app;
  services->expand_paths = library::expand_paths;
  services->stations_to_tracks = durav::stations_json_to_tracks;
  services->reveal = shell::reveal_in_explorer;
  services->save_setting = [a](const std::string& key, json value) {
    return a->states().get<Settings>().set(key, std::move(value));
  };
  app.states().manage(services);
}

// The song-search sites keep the listener's own under a settings key.
void register_site_settings(shell::App& app) {
  shell::App* a = &app;
  auto sites = std::make_shared<durav::SiteSettings>();
  sites->get = [a](const std::string& key) { return a->states().get<Settings>().get(key); };
  sites->set = [a](const std::string& key, json value) {
    return a->states().get<Settings>().set(key, std::move(value));
  };
  app.states().manage(sites);
}

// Empty means that no test directory was asked for. Written by use_test_directory, read by the
// register_directory hook.
std::optional<std::string>& test_directory_file() {
  static std::optional<std::string> file;
  return file;
}

// The test directory's configuration; none (and one line on standard error) when unreadable.
std::optional<durav::DirectoryConfig> test_directory_config(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  // The final `false` turns exceptions off: a missing, empty or malformed file gives a discarded
  // value, which is_object() below refuses like any other wrong input.
  auto j = nlohmann::json::parse(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>(), nullptr, false);
  // is_object() has to come first, since value() throws on anything but an object. A missing key
  // reads as null and fails its type test; an empty "servers" array passes.
  if (!j.is_object() || !j.value("base", nlohmann::json()).is_string() ||
      !j.value("servers", nlohmann::json()).is_array()) {
    std::cerr << "test directory: cannot read " << file << "\n";
    return std::nullopt;
  }
  durav::DirectoryConfig config;
  config.all_servers_base = j["base"].get<std::string>();
  // Entries that aren't strings are skipped: ["a", 7] leaves one fallback server.
  for (const auto& s : j["servers"])
    if (s.is_string()) config.fallback.push_back(s.get<std::string>());
  if (j.value("ca_file", nlohmann::json()).is_string()) config.ca_file = j["ca_file"];
  // A test server listens on a port of its own, so its addresses carry one.
  config.allow_ports = true;
  return config;
}

}  // namespace

// Stores the name only. The file is read when register_directory runs, so a bad file is reported
// then.
void use_test_directory(const std::string& config_file) { test_directory_file() = config_file; }

void install_startup_hooks(StartupHooks& hooks) {
  // Must run before the hooks that use the engine slot.
  hooks.create_engine = [](shell::App& app) {
    audio::EngineOptions options;
    options.player = audio::make_player_factory(player_options());
    engine_slot() = std::make_shared<audio::Engine>(
        audio::start_engine(app, std::move(options), durav::durav_outcome_hook));
  };
  // An unreadable test file leaves `test` empty, so the start goes on with the directory at
  // `servers_path`.
  hooks.register_directory = [](shell::App& app, const std::string& servers_path) {
    std::optional<durav::DirectoryConfig> test;
    if (test_directory_file()) test = test_directory_config(*test_directory_file());
    if (test)
      app.states().manage(std::make_shared<durav::Directory>(std::move(*test)));
    else
      app.states().manage(std::make_shared<durav::Directory>(std::filesystem::path(servers_path)));
    register_site_settings(app);
  };
  // Library::create returns at once; the database is opened on the library's own thread, so a
  // failure there shows in the library status and not here.
  hooks.register_library = [](shell::App& app, const std::string& data_dir) {
    app.states().manage(library::Library::create(data_dir, library::notify_library_changed(app)));
  };
  hooks.set_volume = [](float volume) {
    if (engine_slot()) engine_slot()->set_volume(volume);
  };
  // The services go in before the engine, so code that finds the engine in the states finds them
  // too. They are registered even when there is no engine.
  hooks.register_engine = [](shell::App& app) {
    register_audio_hooks(app);
    register_queue_services(app);
    register_window_services(app);
    app.states().manage(std::make_shared<audio::PositionWatch>());
    if (engine_slot()) app.states().manage(engine_slot());
  };
  hooks.start_timers_thread = [](shell::App& app) { spawn_timers_thread(app); };
  // Without an engine no session is registered and nothing is restored.
  hooks.start_session_restore = [](shell::App& app) {
    auto engine = engine_slot();
    if (!engine) return;
    shell::App* a = &app;
    audio::SessionStore store;
    store.get_setting = [a](const std::string& key) {
      return a->states().get<Settings>().get(key);
    };
    store.set_setting = [a](const std::string& key, json value) {
      return a->states().get<Settings>().set(key, std::move(value));
    };
    // The library gives only its data folder here; the queue is loaded and saved without a request
    // to the library thread.
    store.load_queue = [a] {
      return library::load_saved_queue(a->states().get<library::Library>().data_folder());
    };
    store.save_queue = [a](const std::vector<playlist::Track>& tracks) {
      return library::save_queue(a->states().get<library::Library>().data_folder(), tracks);
    };
    auto session = std::make_shared<audio::Session>(*engine, std::move(store));
    // Registered before the restore starts, so the session can already be found in the states
    // while it runs.
    app.states().manage(session);
    audio::start_session_restore(session);
  };
  hooks.save_session = [](shell::App& app) { audio::save_session(app); };
  hooks.restore_startup_layout = [](shell::App& app) {
    windows::restore_startup_layout(
        app, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
  };
  hooks.restore_tucked_windows = [](shell::App& app) { windows::restore_tucked_on_focus(app); };
}

}  // namespace vd::lib
