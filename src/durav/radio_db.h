#pragma once
// The radio's tables in the library database: favorite stations (stations + favorites), the
// songs heard (durav_heard) and the addresses that failed (dead_stations). Each operation runs
// on a connection the caller opened (library::open_library_db) and answers "library database: "
// plus SQLite's message on a statement failure. No operation wraps its statements in a
// transaction. A connection belongs to one thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "durav/station.h"
#include "library/db.h"
#include "util/json.h"
#include "util/json_text.h"
#include "util/result.h"

namespace vd::library {
class LibraryShared;
}

namespace vd::durav {

struct HeardEntry {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string song;
  std::string station;
  std::string url;
  bool saved = false;
};

struct DeadStation {
  std::string url;
  std::int64_t failed_at = 0;
  std::string reason;
};

// One row of durav_heard / durav_dead: keys id, at, song, station, url, saved / url, failed_at,
// reason.
void write_heard(JsonText& w, const HeardEntry& entry);
void write_dead(JsonText& w, const DeadStation& dead);

// Whole Unix seconds of the wall clock; 0 before 1970.
std::int64_t unix_now();

// Records a song unless the newest row already holds the same song and address; the row id.
Result<std::int64_t> add_heard_song(library::Db& db, const std::string& song,
                                    const std::string& station, const std::string& url,
                                    std::int64_t at);

namespace db {
Status set_favorite(library::Db& db, const Station& station, bool on);
Result<std::vector<Station>> favorite_stations(library::Db& db);
Status update_station_address(library::Db& db, const std::string& old_address,
                              const std::string& new_address);
Result<std::vector<HeardEntry>> heard_songs(library::Db& db, bool saved_only, std::uint32_t limit);
Status set_heard_saved(library::Db& db, std::int64_t id, bool saved);
Status forget_heard(library::Db& db, std::int64_t id);
Status clear_unsaved_heard(library::Db& db);
Status mark_station_dead(library::Db& db, const std::string& url, const std::string& reason,
                         std::int64_t failed_at);
Status clear_station_dead(library::Db& db, const std::string& url);
Result<std::vector<DeadStation>> dead_stations(library::Db& db);
}  // namespace db

// The library-side methods behind the favorites and history commands: each opens dorv.db in
// the data folder, runs its statements and closes the connection. Any thread.
struct RadioLibrary {
  std::filesystem::path data_folder;
  library::LibraryShared* shared = nullptr;  // raised `lists` after a favorite changes; may be null

  Status set_favorite(const Station& station, bool on) const;
  Result<std::vector<Station>> favorites() const;
  Result<std::vector<HeardEntry>> heard_songs(bool saved_only) const;
  Status save_song(const std::string& song, const std::string& station,
                   const std::string& url) const;
  Status set_heard_saved(std::int64_t id, bool saved) const;
  Status forget_heard(std::int64_t id) const;
  Status clear_history() const;
  Result<std::vector<DeadStation>> dead_stations() const;
};

}  // namespace vd::durav
