#pragma once
// Playing a station: the one-entry queue with its spare address, the process-wide current
// station, and the look-up thread that counts the click and collects further addresses of
// stations with the same name.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine.h"
#include "durav/directory.h"
#include "durav/station.h"
#include "playlist/track.h"

namespace vd::shell {
class App;
}

namespace vd::durav {

// Any thread; a copy of the station last given to play_station (none before the first).
std::optional<Station> current_station();

// True for stations with no directory entry (empty id, or "manual-...").
bool is_complete_at_once(const Station& station);

// Any thread (the main thread for the command, the timers thread for the alarm); never waits
// on the network. Registers the addresses, sends PlayTracks and, for a directory station,
// starts the detached look-up thread on `directory` (skipped when null).
void play_station_on(const audio::Engine& engine, std::shared_ptr<Directory> directory,
                     const Station& station);
// The same with the Engine and Directory of the state registry; does nothing without an Engine.
void play_station(shell::App& app, const Station& station);

// Body of the look-up thread: the click count runs beside the name search, so the further
// addresses need not wait for it; ends with one registration marked complete.
void station_lookup_thread(std::shared_ptr<Directory> directory, audio::Engine engine,
                           std::string stationuuid, std::string name, std::string played);

std::vector<std::string> alternate_addresses(const std::vector<Station>& results,
                                             std::string_view name);
std::vector<playlist::Track> stations_to_tracks(const std::vector<Station>& stations);
// For enqueue_stations: reads a JSON array of stations (read_station_values) into entries; the
// error is the reader's message.
Result<std::vector<playlist::Track>> stations_json_to_tracks(const json& stations);
// For tv_state and the alarm: the current station's JSON value, or null.
ojson current_station_value();

}  // namespace vd::durav
