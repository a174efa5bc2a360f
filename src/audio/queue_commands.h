#pragma once
// The front-end's commands on the play queue. Edits travel to the engine thread as EditQueue
// closures; the commands answer without waiting for them to run.

#include <functional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "playlist/track.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::shell {
class App;
}

namespace vd::audio {

// Tracks from dropped or opened paths; `handed` (may be empty) starts the background reading of
// their details and is called once the tracks were sent to the engine, so that the details
// never overtake the tracks on the engine's channel.
struct ExpandedPaths {
  std::vector<playlist::Track> tracks;
  std::function<void()> handed;
};

// What the queue commands need from areas that build on the engine. Start-up registers one in
// the state registry; each member is called from the command's thread.
struct QueueServices {
  // Dropped or opened paths to tracks (folders walked, playlists read), starting the background
  // detail reading; a non-empty list or an error text. Runs inside an async command.
  std::function<Result<ExpandedPaths>(shell::App& app, const std::vector<std::string>& paths)>
      expand_paths;
  // A JSON array of stations to tracks; an error is the reader's message (an argument error).
  std::function<Result<std::vector<playlist::Track>>(const json& stations)> stations_to_tracks;
  // Shows the file in the file browser.
  std::function<Status(const std::string& path)> reveal;
  // Stores one settings value.
  std::function<Status(const std::string& key, json value)> save_setting;
};

inline constexpr char NO_FILE[] = "a radio station has no file";
inline constexpr char EXPORT_FAILED[] = "could not save the playlist: ";

void add_queue_commands(commands::Table& table);

// The export of the queue: M3U8 text written in place at `path` (created or truncated).
Status export_queue(const std::vector<playlist::Track>& tracks, const std::string& path,
                    bool relative);

}  // namespace vd::audio
