/*
 * Starts a station and gives the engine other addresses to fall back on. play_station_on stores
 * the station as current, registers its own addresses and queues a single track. For a directory
 * station, a detached thread then searches by name and registers what it finds under the same
 * played address, which ties the two registrations together.
 */
#include "durav/play.h"

#include <mutex>
#include <thread>

#include "durav/text.h"
#include "durav/texts.h"
#include "shell/app.h"

namespace vd::durav {
namespace {

// Guards `current`, which any thread may read or replace; readers get a copy.
std::mutex current_mutex;
std::optional<Station> current;

const std::string& played_address(const Station& s) {
  return s.url_resolved.empty() ? s.url : s.url_resolved;
}

}  // namespace

std::optional<Station> current_station() {
  std::lock_guard lock(current_mutex);
  return current;
}

bool is_complete_at_once(const Station& station) {
  return station.stationuuid.empty() || station.stationuuid.starts_with(MANUAL_PREFIX);
}

void play_station_on(const audio::Engine& engine, std::shared_ptr<Directory> directory,
                     const Station& station) {
  {
    std::lock_guard lock(current_mutex);
    current = station;
  }
  const std::string played = played_address(station);
  std::vector<std::string> further;
  // With url A and url_resolved B, B is played and A is the spare; with url_resolved empty, A is
  // played and there is no spare.
  if (!station.url.empty() && station.url != played) further.push_back(station.url);
  bool complete = is_complete_at_once(station);
  // Sent ahead of PlayTracks, so the spare is registered before the track is queued. A false
  // `complete` means more addresses may follow.
  engine.add_station_addresses(played, further, complete);
  std::vector<playlist::Track> tracks;
  tracks.push_back(playlist::track_from_url(station.name, played));
  engine.send(audio::cmd::PlayTracks{std::move(tracks), 0});
  if (complete || !directory) return;
  // std::thread copies its arguments, so the look-up does not depend on the caller's `station` or
  // `engine` staying alive.
  std::thread(station_lookup_thread, std::move(directory), engine, station.stationuuid,
              station.name, played)
      .detach();
}

void play_station(shell::App& app, const Station& station) {
  auto engine = app.states().try_get<audio::Engine>();
  if (!engine) return;
  play_station_on(*engine, app.states().try_get<Directory>(), station);
}

void station_lookup_thread(std::shared_ptr<Directory> directory, audio::Engine engine,
                           std::string stationuuid, std::string name, std::string played) {
  // The lambda holds its own shared_ptr because this detached thread may outlive the look-up
  // thread.
  std::thread([directory, id = std::move(stationuuid)] {
    (void)directory->count_click(id);
  }).detach();
  std::string wanted = trim_unicode(name);
  auto results = directory->search("name", wanted, 0);
  std::vector<std::string> addresses;
  if (results) addresses = alternate_addresses(*results, wanted);
  // Reached after a failed search too, with an empty list, so the registration is still closed.
  engine.add_station_addresses(played, addresses, true);
}

std::vector<std::string> alternate_addresses(const std::vector<Station>& results,
                                             std::string_view name) {
  std::string wanted = trim_unicode(name);
  std::vector<std::string> out;
  // The limit is tested here as well as in the loop, since one station can add two addresses.
  auto add = [&](const std::string& a) {
    if (!a.empty() && out.size() < ALTERNATE_ADDRESS_LIMIT) out.push_back(a);
  };
  for (const auto& s : results) {
    if (out.size() >= ALTERNATE_ADDRESS_LIMIT) break;
    // The name query carries no exact flag, so results with other names are dropped here; the
    // comparison ignores ASCII case and outer spaces.
    if (!ascii_iequal(trim_unicode(s.name), wanted)) continue;
    add(s.url_resolved.empty() ? s.url : s.url_resolved);
    add(s.url);
  }
  return out;
}

std::vector<playlist::Track> stations_to_tracks(const std::vector<Station>& stations) {
  std::vector<playlist::Track> out;
  out.reserve(stations.size());
  for (const auto& s : stations) out.push_back(playlist::track_from_url(s.name, played_address(s)));
  return out;
}

}  // namespace vd::durav

namespace vd::durav {

Result<std::vector<playlist::Track>> stations_json_to_tracks(const json& stations) {
  auto list = read_station_values(stations);
  if (!list) return std::move(list).take_error();
  return stations_to_tracks(*list);
}

ojson current_station_value() {
  auto s = current_station();
  if (!s) return nullptr;
  return station_to_value(*s);
}

}  // namespace vd::durav
