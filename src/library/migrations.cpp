/*
 * Holds the SQL that builds the library database's tables, as an ordered array of scripts.
 */
#include "library/db.h"

namespace vd::library {

// The scripts use plain CREATE TABLE, so running one twice on the same database fails. A new
// script needs the array size raised with it; a size larger than the number of scripts leaves null
// pointers at the end. Some rules live only in this schema: the key (playlist_id, position) lets a
// song appear twice in a playlist but allows one entry per position, playlist names may repeat,
// and NOCASE makes "Rock" and "rock" the same preset. With foreign keys enabled, a station cannot
// be deleted while a favorite refers to it.
const std::array<const char*, 5> LIBRARY_MIGRATIONS = {
    R"sql(
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE
);
-- 'Remove from library' hides a song, so a rescan doesn't bring it back.
CREATE TABLE tracks (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  album_artist TEXT NOT NULL,
  album TEXT NOT NULL,
  genre TEXT NOT NULL,
  track INTEGER,
  disc INTEGER,
  year INTEGER,
  duration REAL,
  art_hash TEXT,
  mtime INTEGER NOT NULL,
  size INTEGER NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0
);
)sql",
    R"sql(
-- The current playlist is saved here too, as kind 'queue'.
CREATE TABLE playlists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT NOT NULL
);
CREATE TABLE playlist_items (
  playlist_id INTEGER NOT NULL REFERENCES playlists (id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  title TEXT NOT NULL,
  artist TEXT NOT NULL,
  duration REAL,
  PRIMARY KEY (playlist_id, position)
) WITHOUT ROWID;
CREATE TABLE found_playlists (
  path TEXT PRIMARY KEY
) WITHOUT ROWID;
)sql",
    R"sql(
-- A copy of each favorite station's details, so favorites work offline.
CREATE TABLE stations (
  uuid TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  json TEXT NOT NULL
);
CREATE TABLE favorites (
  station_uuid TEXT PRIMARY KEY REFERENCES stations (uuid),
  added_at INTEGER NOT NULL
);
)sql",
    R"sql(
CREATE TABLE eq_presets (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  preamp REAL NOT NULL,
  bands TEXT NOT NULL
);
)sql",
    R"sql(
-- Songs heard on the radio (the history), and the ones the user saved.
CREATE TABLE durav_heard (
  id INTEGER PRIMARY KEY,
  at INTEGER NOT NULL,
  song TEXT NOT NULL,
  station TEXT NOT NULL,
  url TEXT NOT NULL,
  saved INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX durav_heard_at ON durav_heard (at);
-- Station addresses that didn't work last time they were tried.
CREATE TABLE dead_stations (
  url TEXT PRIMARY KEY,
  failed_at INTEGER NOT NULL,
  reason TEXT NOT NULL
);
)sql",
};

}  // namespace vd::library
