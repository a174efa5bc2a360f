#pragma once
// The radio commands: directory queries, play_station, manual stations, favorites and history,
// and the song-search sites. (enqueue_stations is the queue's; it reads stations through
// stations_json_to_tracks of durav/play.h.)
//
// State objects they fetch: durav::Directory, audio::Engine, library::Library, and
// durav::SiteSettings (the settings store's get and set for "searchSites").

#include "commands/dispatch.h"

namespace vd::durav {

void add_durav_commands(commands::Table& table);

}  // namespace vd::durav
