#pragma once
// Turning dropped or opened paths into queue entries, and filling in their details: at once from
// the library database, then in the background from the files' tags, in batches of 100 sent to
// the engine.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/queue_commands.h"
#include "playlist/track.h"
#include "util/result.h"

namespace vd::shell {
class App;
}

namespace vd::library {

inline constexpr std::size_t DETAILS_BATCH = 100;
inline constexpr char NO_MUSIC[] = "No music found there";

struct PathTracks {
  std::vector<playlist::Track> tracks;
  std::vector<std::string> errors;  // one per playlist file that could not be read
};

// Folders (walked, natural order), playlist files and audio files, in the given order; anything
// else is ignored. Never fails as a whole. Blocking file access; any thread.
PathTracks tracks_from_paths(const std::vector<std::string>& paths);

using DetailsReader = std::function<playlist::TrackUpdate(const std::string& path)>;

// One batch: path to details, a later duplicate replacing an earlier one.
std::map<std::string, playlist::TrackUpdate> read_details_batch(
    const std::vector<std::string>& paths, const DetailsReader& reader);

// Thread body: reads the paths in batches of DETAILS_BATCH and sends each with update_track.
void track_details_thread(audio::Engine engine, std::vector<std::string> paths,
                          DetailsReader reader);

// Library entries take their titles, artists and durations from the database (read-only
// connection of its own). Returns the paths still needing details (no duration, not missing,
// a file). Any thread.
std::vector<std::string> complete_from_library(const std::filesystem::path& db_path,
                                               std::vector<playlist::Track>& entries);

// complete_track_details split in two: fills from the library now, and returns the starter of
// the detached details thread, to be called once the entries were handed to the engine.
// Needs Library and Engine in the state registry (their absence skips that step).
std::function<void()> complete_track_details(shell::App& app, std::vector<playlist::Track>& entries,
                                             DetailsReader reader = {});

// The queue commands' expansion: tracks_from_paths, then complete_track_details; "No music
// found there" or the first playlist error when nothing playable came out.
Result<audio::ExpandedPaths> expand_paths(shell::App& app, const std::vector<std::string>& paths);

}  // namespace vd::library
