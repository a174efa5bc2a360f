#pragma once
// Statements on the playlists and playlist_items tables, the saved queue, and the track
// look-ups that give queue entries. Each takes the connection first; errors read
// "library database: " and SQLite's message.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "library/db.h"
#include "playlist/track.h"
#include "util/json.h"

namespace vd::library {

using playlist::Track;

struct PlaylistSummary {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};
// Keys id, name, count.
ojson to_json(const PlaylistSummary& summary);

// Removes the entries at the given 0-based positions; others keep their order.
void drop_positions(std::vector<Track>& entries, const std::vector<std::size_t>& positions);

// Sets `missing` on every file entry whose path is not an existing regular file.
void mark_missing(std::vector<Track>& entries);

namespace db {

Result<std::vector<PlaylistSummary>> saved_playlists(Db& db);
Result<std::int64_t> create_playlist(Db& db, const std::string& name);
// The queue row's id; the row is made only when the look-up found none (a failed look-up is
// an error, so a second queue row is never made).
Result<std::int64_t> queue_playlist_id(Db& db);
Result<std::vector<Track>> playlist_items(Db& db, std::int64_t playlist_id);
// In one transaction: the caller's when one is open, else its own.
Status replace_playlist_items(Db& db, std::int64_t playlist_id, const std::vector<Track>& entries);

// Entries from track ids (stored path, title, artist, duration), in the given order; ids
// without a row are left out.
std::vector<Track> track_entry(Db& db, const std::vector<std::int64_t>& ids);
// File entries whose path is a library track take the row's title, artist and duration.
// Only a failure to prepare the statement is an error.
Status track_tags_by_path(Db& db, std::vector<Track>& entries);

}  // namespace db

// The saved play queue; each call opens its own connection on the data folder's database.
Result<std::vector<Track>> load_saved_queue(const std::filesystem::path& data_folder);
Status save_queue(const std::filesystem::path& data_folder, const std::vector<Track>& entries);

}  // namespace vd::library
