#pragma once
// Statements on the folders, tracks and found_playlists tables, and the LibraryTrack record the
// library view receives. Each takes the connection first; errors read "library database: " and
// SQLite's message. Writers run on the library thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/db.h"
#include "util/json.h"
#include "util/json_text.h"

namespace vd::library {

// The tags and art key of one track, as the scanner reads them and the database keeps them.
struct TrackFields {
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string genre;
  std::optional<std::uint32_t> track;
  std::optional<std::uint32_t> disc;
  std::optional<std::uint32_t> year;
  std::optional<double> duration;
  std::optional<std::string> art;
};

struct LibraryTrack : TrackFields {
  std::int64_t id = 0;
  std::string path;
};

// One row of library_tracks: keys id, path, title, artist, albumArtist, album, genre, track,
// disc, year, duration, art.
void write_track(JsonText& w, const LibraryTrack& track);

// One file read by the scanner, as written by db::upsert_tracks.
struct ScannedTrack : TrackFields {
  std::string path;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
};

struct Stamp {
  std::int64_t mtime = 0;
  std::int64_t size = 0;
  bool operator==(const Stamp&) const = default;
};
using TrackStamps = std::unordered_map<std::string, Stamp>;

// Removes one folder and every track and found playlist under no remaining folder, in one
// transaction (a crash never leaves tracks under no folder).
Status remove_library_folder(Db& db, const std::string& folder);

namespace db {

Result<std::vector<std::string>> folders(Db& db);
Result<TrackStamps> track_stamps(Db& db);
Status upsert_tracks(Db& db, const std::vector<ScannedTrack>& tracks);
Status delete_tracks(Db& db, const std::vector<std::string>& paths);
Status hide_tracks(Db& db, const std::vector<std::int64_t>& ids);
// Calls `row` for each visible track in table order; the record is reused between calls.
Status each_visible_track(Db& db, const std::function<void(const LibraryTrack&)>& row);
Result<std::vector<LibraryTrack>> visible_tracks(Db& db);
// Paths of the ids that have a row, in the given order; others are left out.
std::vector<std::string> track_path(Db& db, const std::vector<std::int64_t>& ids);
Result<std::set<std::string>> found_playlists(Db& db);
Status replace_found_playlists(Db& db, const std::set<std::string>& paths);

}  // namespace db
}  // namespace vd::library
