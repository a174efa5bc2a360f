/*
 * Keeps the library's folders, tracks and found playlists in SQLite and writes track records as
 * JSON. Readers step a statement until no row is left and copy the columns out. Writers that take
 * a list of tracks or ids go through batch, which commits one transaction after the last item has
 * succeeded. run_one executes a cached statement with one bound value and leaves the transaction
 * to its caller. remove_library_folder opens its own transaction and calls the readers and the
 * locked playlist writer inside it.
 */
#include "library/tracks_db.h"

#include <cmath>
#include <functional>
#include <limits>

#include "library/paths.h"

namespace vd::library {
namespace {

// A path that already has a row is updated in place, so its id and its hidden flag survive a
// rescan. The numbered parameters serve both halves of the statement: thirteen values are bound
// once, in the order upsert_tracks passes them, and a new column must be added in both halves and
// in that call.
constexpr const char* kUpsert =
    "INSERT INTO tracks (path, mtime, size, title, artist, album_artist, album, genre, track, "
    "disc, year, duration, art_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13) ON CONFLICT(path) DO UPDATE SET mtime=?2, size=?3, title=?4, artist=?5, "
    "album_artist=?6, album=?7, genre=?8, track=?9, disc=?10, year=?11, duration=?12, "
    "art_hash=?13";

// Passes the error of a failed step through db_error, like the other failures here. The result
// must hold an error, since r.error() is read without a check.
Error no_prefix_error(Result<bool>& r) { return db_error(r.error()); }

// Reads an optional 32-bit unsigned column; a value out of range fails the row.
Result<std::optional<std::uint32_t>> opt_u32(const sqlite::Statement& s, int column) {
  // SQL NULL becomes a successful result holding an empty optional, which keeps "no value" apart
  // from "bad value" for the caller.
  auto v = s.opt_int64(column);
  if (!v) return std::optional<std::uint32_t>{};
  // 4294967295 is the largest value let through. Without this test the cast below would wrap,
  // turning 4294967296 into 0 and -1 into 4294967295.
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) {
    return db_error("column " + std::to_string(column) + " holds " + std::to_string(*v) +
                    ", out of range for an unsigned 32-bit number");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

// Runs `each` for every item inside one BEGIN IMMEDIATE ... COMMIT.
template <class Items, class Each>
Status batch(Db& db, const Items& items, Each each) {
  // A failing item returns before the commit, so no change of the batch is committed. An empty
  // list still begins and commits a transaction.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx.ok()) return db_error(tx.error());
  for (const auto& item : items) {
    auto status = each(item);
    if (!status.ok()) return status;
  }
  auto committed = tx->commit();
  if (!committed.ok()) return db_error(committed.error());
  return {};
}

// Binding and running share one error check: when the binding fails, run is skipped and the
// binding's error is the one reported.
Status run_one(Db& db, const char* sql, const auto& value) {
  auto stmt = db.cached(sql);
  if (!stmt.ok()) return db_error(stmt.error());
  auto status = (*stmt)->bind_all(value);
  if (status.ok()) status = (*stmt)->run();
  if (!status.ok()) return db_error(status.error());
  return {};
}

}  // namespace

void write_track(JsonText& w, const LibraryTrack& t) {
  w.begin_object();
  w.key("id").num(t.id);
  // When the path's bytes are refused as a JSON string, path_text supplies the value for the key
  // already written. The text may then differ from the stored path, so the id is what identifies
  // the row.
  if (!w.key("path").str_if_valid(t.path)) w.str(path_text(t.path));
  w.key("title").str(t.title);
  w.key("artist").str(t.artist);
  w.key("albumArtist").str(t.album_artist);
  w.key("album").str(t.album);
  w.key("genre").str(t.genre);
  w.key("track").num_or_null(t.track);
  w.key("disc").num_or_null(t.disc);
  w.key("year").num_or_null(t.year);
  w.key("duration").real_or_null(t.duration);
  w.key("art").str_or_null(t.art);
  w.end_object();
}

namespace db {

Result<std::vector<std::string>> folders(Db& db) {
  auto stmt = db.prepare("SELECT path FROM folders ORDER BY path");
  if (!stmt.ok()) return db_error(stmt.error());
  std::vector<std::string> out;
  for (;;) {
    // A step has three outcomes: an error, true with a row ready to read, or false once the rows
    // are used up.
    auto row = stmt->step();
    if (!row.ok()) return no_prefix_error(row);
    if (!*row) break;
    out.push_back(stmt->text(0));
  }
  return out;
}

Result<TrackStamps> track_stamps(Db& db) {
  // Hidden tracks are included, since nothing filters them out here.
  auto stmt = db.prepare("SELECT path, mtime, size FROM tracks");
  if (!stmt.ok()) return db_error(stmt.error());
  TrackStamps out;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return no_prefix_error(row);
    if (!*row) break;
    // The stamp holds mtime first and size second, matching the column order of the SELECT.
    out.emplace(stmt->text(0), Stamp{stmt->int64(1), stmt->int64(2)});
  }
  return out;
}

Status upsert_tracks(Db& db, const std::vector<ScannedTrack>& tracks) {
  return batch(db, tracks, [&](const ScannedTrack& t) -> Status {
    auto stmt = db.cached(kUpsert);
    if (!stmt.ok()) return db_error(stmt.error());
    // The order must follow ?1 to ?13 in kUpsert. SQLite integers are signed 64-bit, so the
    // unsigned size is cast, and Stamp holds it as signed too.
    auto status = (*stmt)->bind_all(t.path, t.mtime, static_cast<std::int64_t>(t.size), t.title,
                                    t.artist, t.album_artist, t.album, t.genre, t.track, t.disc,
                                    t.year, t.duration, t.art);
    if (status.ok()) status = (*stmt)->run();
    if (!status.ok()) return db_error(status.error());
    return {};
  });
}

// A path without a row deletes nothing and still counts as success.
Status delete_tracks(Db& db, const std::vector<std::string>& paths) {
  return batch(db, paths, [&](const std::string& p) {
    return run_one(db, "DELETE FROM tracks WHERE path = ?", p);
  });
}

// The row stays and is only flagged: each_visible_track passes over it, while track_stamps and
// track_path still return it.
Status hide_tracks(Db& db, const std::vector<std::int64_t>& ids) {
  return batch(db, ids, [&](std::int64_t id) {
    return run_one(db, "UPDATE tracks SET hidden = 1 WHERE id = ?", id);
  });
}

Status each_visible_track(Db& db, const std::function<void(const LibraryTrack&)>& row) {
  auto stmt = db.prepare(
      "SELECT id, path, title, artist, album_artist, album, genre, track, disc, year, duration, "
      "art_hash FROM tracks WHERE NOT hidden");
  if (!stmt.ok()) return db_error(stmt.error());
  // One record serves all rows, so each field must be set again on every pass or it would show the
  // previous row's value.
  LibraryTrack t;
  for (;;) {
    auto step = stmt->step();
    if (!step.ok()) return no_prefix_error(step);
    if (!*step) break;
    // Assigned into the reused record's buffers: no allocation per row once they have grown.
    t.id = stmt->int64(0);
    t.path.assign(stmt->text_view(1));
    t.title.assign(stmt->text_view(2));
    t.artist.assign(stmt->text_view(3));
    t.album_artist.assign(stmt->text_view(4));
    t.album.assign(stmt->text_view(5));
    t.genre.assign(stmt->text_view(6));
    // Columns 7 to 9 follow the SELECT above, where id is column 0. A value out of range ends the
    // whole listing with an error, after earlier rows have already reached the callback.
    for (auto [column, field] : {std::pair{7, &t.track}, {8, &t.disc}, {9, &t.year}}) {
      auto v = opt_u32(*stmt, column);
      if (!v.ok()) return std::move(v).take_error();
      *field = *v;
    }
    t.duration = stmt->opt_real(10);
    // NULL must clear the art left by the previous row. Otherwise a string is created only if
    // there is none yet, so an existing one keeps its buffer.
    if (stmt->is_null(11)) {
      t.art.reset();
    } else {
      if (!t.art) t.art.emplace();
      t.art->assign(stmt->text_view(11));
    }
    row(t);
  }
  return {};
}

Result<std::vector<LibraryTrack>> visible_tracks(Db& db) {
  std::vector<LibraryTrack> out;
  // push_back copies the record, which is needed because the next row overwrites it.
  auto status = each_visible_track(db, [&](const LibraryTrack& t) { out.push_back(t); });
  if (!status.ok()) return std::move(status).take_error();
  return out;
}

// Errors are swallowed: a failed prepare gives an empty list and a failed id is passed over. The
// result can be shorter than ids, so it must not be matched to them by position.
std::vector<std::string> track_path(Db& db, const std::vector<std::int64_t>& ids) {
  std::vector<std::string> out;
  auto stmt = db.prepare("SELECT path FROM tracks WHERE id = ?");
  if (!stmt.ok()) return out;
  for (auto id : ids) {
    if (!stmt->bind_all(id).ok()) continue;
    auto row = stmt->step();
    if (row.ok() && *row) out.push_back(stmt->text(0));
  }
  return out;
}

Result<std::set<std::string>> found_playlists(Db& db) {
  auto stmt = db.prepare("SELECT path FROM found_playlists");
  if (!stmt.ok()) return db_error(stmt.error());
  std::set<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return no_prefix_error(row);
    if (!*row) break;
    out.insert(stmt->text(0));
  }
  return out;
}

// Without a transaction of its own: the caller holds one.
Status replace_found_playlists_locked(Db& db, const std::set<std::string>& paths) {
  // The table is emptied before it is refilled, so a failure halfway is harmless only while the
  // surrounding transaction stays uncommitted.
  auto status = db.exec("DELETE FROM found_playlists");
  if (!status.ok()) return db_error(status.error());
  for (const auto& p : paths) {
    auto s = run_one(db, "INSERT INTO found_playlists VALUES (?)", p);
    if (!s.ok()) return s;
  }
  return {};
}

Status replace_found_playlists(Db& db, const std::set<std::string>& paths) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx.ok()) return db_error(tx.error());
  auto status = replace_found_playlists_locked(db, paths);
  if (!status.ok()) return status;
  auto committed = tx->commit();
  if (!committed.ok()) return db_error(committed.error());
  return {};
}

}  // namespace db

Status remove_library_folder(Db& db, const std::string& folder) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx.ok()) return db_error(tx.error());
  // The folder's row goes first, so that db::folders, reading inside the same transaction, returns
  // only the folders that remain.
  auto status = run_one(db, "DELETE FROM folders WHERE path = ?", folder);
  if (!status.ok()) return status;
  auto remaining = db::folders(db);
  if (!remaining.ok()) return std::move(remaining).take_error();
  auto stamps = db::track_stamps(db);
  if (!stamps.ok()) return std::move(stamps).take_error();
  // Tests against all remaining folders, because folders can nest: with /music and /music/jazz
  // both listed, removing /music/jazz keeps its tracks, as /music still covers them. With no
  // folder left it is false for every path, and all tracks and playlists go.
  auto under_any = [&](const std::string& path) {
    for (const auto& f : *remaining) {
      if (is_under(path, f)) return true;
    }
    return false;
  };
  auto found = db::found_playlists(db);
  if (!found.ok()) return std::move(found).take_error();
  std::set<std::string> keep;
  for (const auto& p : *found) {
    if (under_any(p)) keep.insert(p);
  }
  status = db::replace_found_playlists_locked(db, keep);
  if (!status.ok()) return status;
  // The stamps were read into memory beforehand, so deleting rows does not disturb the loop.
  for (const auto& [path, stamp] : *stamps) {
    if (under_any(path)) continue;
    status = run_one(db, "DELETE FROM tracks WHERE path = ?", path);
    if (!status.ok()) return status;
  }
  auto committed = tx->commit();
  if (!committed.ok()) return db_error(committed.error());
  return {};
}

}  // namespace vd::library
