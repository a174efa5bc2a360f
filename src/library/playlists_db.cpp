/*
 * Moves saved lists between the playlists and playlist_items tables and Track vectors. The play
 * queue is itself a playlists row, of kind 'queue', so loading or saving it first finds that row's
 * id and then goes through the same item functions as a named playlist. Functions that write in
 * several steps open a transaction only when the connection has none, and commit only what they
 * opened. Reading a list overlays the library's current tags on the stored ones.
 */
#include "library/playlists_db.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "library/paths.h"
#include "playlist/entry_limits.h"

namespace vd::library {
namespace {

// Only kind "url" is special; other kinds take ref as a file path. A URL entry is built from title
// and ref alone, so the row's artist and duration are not used for it. For a file, the row's tags
// replace whatever track_from_path filled in.
Track entry_from_row(const std::string& kind, const std::string& ref, const std::string& title,
                     const std::string& artist, std::optional<double> duration) {
  if (kind == "url") return playlist::track_from_url(title, ref);
  Track t = playlist::track_from_path(ref);
  t.title = title;
  t.artist = artist;
  t.duration = duration;
  return t;
}

// How an error line names a saved list: the queue, or a playlist by its name.
std::string list_name(Db& db, std::int64_t id) {
  auto stmt = db.prepare("SELECT kind, name FROM playlists WHERE id = ?");
  // The name only serves a message, so a failed or empty look-up falls back to the id, as in
  // "saved list 7", instead of becoming an error.
  if (!stmt.ok() || !stmt->bind_all(id).ok()) return "saved list " + std::to_string(id);
  auto row = stmt->step();
  if (!row.ok() || !*row) return "saved list " + std::to_string(id);
  if (stmt->text(0) == "queue") return "saved queue";
  return "saved playlist \"" + stmt->text(1) + "\"";
}

// stat follows symbolic links: a link to a regular file counts, while a dangling link, a folder or
// an unreachable path does not.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ojson to_json(const PlaylistSummary& s) {
  ojson out = ojson::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["count"] = s.count;
  return out;
}

// Positions refer to the vector as it was on entry. The set makes their order and repeats
// irrelevant, and positions past the end match nothing: a, b, c, d with {2, 0, 2, 9} leaves b, d.
void drop_positions(std::vector<Track>& entries, const std::vector<std::size_t>& positions) {
  std::set<std::size_t> drop(positions.begin(), positions.end());
  std::vector<Track> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!drop.count(i)) kept.push_back(std::move(entries[i]));
  }
  entries = std::move(kept);
}

// The flag is set both ways, so a file that has come back loses its mark. Entries without a path
// keep the flag they had. Each file entry costs one stat call.
void mark_missing(std::vector<Track>& entries) {
  for (auto& e : entries) {
    if (const auto* path = e.path()) e.missing = !is_regular_file(*path);
  }
}

namespace db {

// The count is a subquery per playlist, so an empty playlist is still listed, with 0. The queue
// row is excluded by its kind. A step that fails discards the rows gathered so far and returns the
// error.
Result<std::vector<PlaylistSummary>> saved_playlists(Db& db) {
  auto stmt = db.prepare(
      "SELECT id, name, (SELECT COUNT(*) FROM playlist_items WHERE playlist_id = id) FROM "
      "playlists WHERE kind = 'saved' ORDER BY name COLLATE NOCASE");
  if (!stmt.ok()) return db_error(stmt.error());
  std::vector<PlaylistSummary> out;
  for (;;) {
    auto row = stmt->step();
    if (!row.ok()) return db_error(row.error());
    if (!*row) break;
    out.push_back({stmt->int64(0), stmt->text(1), stmt->int64(2)});
  }
  return out;
}

// The name is stored as given; trimming or refusing an empty one is up to the caller. The row id
// belongs to the connection's latest insert, so it must be read before anything else is inserted
// on it.
Result<std::int64_t> create_playlist(Db& db, const std::string& name) {
  auto stmt = db.prepare("INSERT INTO playlists (name, kind) VALUES (?, 'saved')");
  if (!stmt.ok()) return db_error(stmt.error());
  auto status = stmt->bind_all(name);
  if (status.ok()) status = stmt->run();
  if (!status.ok()) return db_error(status.error());
  return db.last_insert_rowid();
}

Result<std::int64_t> queue_playlist_id(Db& db) {
  // Look-up and insert under one write lock, so two connections never both make the row.
  std::optional<sqlite::Transaction> tx;
  // SQLite refuses a BEGIN inside an open transaction. When the caller has one, a new queue row
  // joins it and lasts only if the caller commits.
  if (!db.in_transaction()) {
    auto begun = sqlite::Transaction::begin(db);
    if (!begun.ok()) return db_error(begun.error());
    tx.emplace(std::move(*begun));
  }
  auto stmt = db.prepare("SELECT id FROM playlists WHERE kind = 'queue'");
  if (!stmt.ok()) return db_error(stmt.error());
  auto row = stmt->step();
  if (!row.ok()) return db_error(row.error());
  std::int64_t id = 0;
  if (*row) {
    id = stmt->int64(0);
  } else {
    auto status = db.exec("INSERT INTO playlists (name, kind) VALUES ('', 'queue')");
    if (!status.ok()) return db_error(status.error());
    id = db.last_insert_rowid();
  }
  // After giving its row the SELECT is still active; resetting it first keeps its read from
  // outlasting the commit.
  stmt->reset();
  if (tx) {
    auto committed = tx->commit();
    if (!committed.ok()) return db_error(committed.error());
  }
  return id;
}

// The LEFT JOIN keeps items that have no library row. COALESCE then picks per column: a track
// whose library row has a title but a null artist shows the library's title and the artist stored
// with the item. URL items never join, so they show their stored values.
Result<std::vector<Track>> playlist_items(Db& db, std::int64_t playlist_id) {
  auto stmt = db.prepare(
      "SELECT p.kind, p.ref, COALESCE(t.title, p.title), COALESCE(t.artist, p.artist), "
      "COALESCE(t.duration, p.duration) FROM playlist_items p LEFT JOIN tracks t ON "
      "p.kind = 'track' AND t.path = p.ref WHERE p.playlist_id = ? ORDER BY p.position");
  if (!stmt.ok()) return db_error(stmt.error());
  auto status = stmt->bind_all(playlist_id);
  if (!status.ok()) return db_error(status.error());
  std::vector<Track> out;
  std::vector<std::pair<std::size_t, const char*>> skipped;
  // n counts rows from 1 in list order and also advances on skipped ones, so if the third row is
  // too long the message says position 3, whatever its stored position value.
  for (std::size_t n = 1;; ++n) {
    auto row = stmt->step();
    if (!row.ok()) return db_error(row.error());
    if (!*row) break;
    std::string kind = stmt->text(0);
    // Measured in place: such a row may have been stored by a build without the limit.
    if (const char* why = playlist::location_too_long(kind == "url", stmt->text_view(1).size())) {
      skipped.emplace_back(n, why);
      continue;
    }
    out.push_back(
        entry_from_row(kind, stmt->text(1), stmt->text(2), stmt->text(3), stmt->opt_real(4)));
  }
  // Skipped rows do not fail the load; each is noted on its own. The list's name is looked up only
  // here, so a load without skips needs no extra query.
  if (!skipped.empty()) {
    std::string name = list_name(db, playlist_id);
    for (auto [n, why] : skipped)
      playlist::note_skipped_entry(name + " position " + std::to_string(n), why);
  }
  return out;
}

// Replaces the whole list: the old rows go first, then the entries are inserted, so an empty
// vector empties the list. An error returns before the commit below; within a caller's
// transaction, the statements already run stay pending and the caller must decide about them.
Status replace_playlist_items(Db& db, std::int64_t playlist_id, const std::vector<Track>& entries) {
  // Inside a caller's transaction the rows join it; otherwise they get one of their own.
  std::optional<sqlite::Transaction> tx;
  if (!db.in_transaction()) {
    auto begun = sqlite::Transaction::begin(db);
    if (!begun.ok()) return db_error(begun.error());
    tx.emplace(std::move(*begun));
  }
  auto del = db.prepare("DELETE FROM playlist_items WHERE playlist_id = ?");
  if (!del.ok()) return db_error(del.error());
  auto status = del->bind_all(playlist_id);
  if (status.ok()) status = del->run();
  if (!status.ok()) return db_error(status.error());
  // There is no column list, so the seven values must match the table's columns in number and
  // order; a change to the table has to be made here too.
  auto ins = db.cached("INSERT INTO playlist_items VALUES (?,?,?,?,?,?,?)");
  if (!ins.ok()) return db_error(ins.error());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Track& e = entries[i];
    const std::string* path = e.path();
    // File paths are stored as their bytes, so the entry finds its file again.
    std::string ref = path ? *path : e.location();
    // The index becomes the position: three entries get 0, 1 and 2, which is the order
    // playlist_items reads back.
    status = (*ins)->bind_all(playlist_id, static_cast<std::int64_t>(i), path ? "track" : "url",
                              ref, e.title, e.artist, e.duration);
    if (status.ok()) status = (*ins)->run();
    if (!status.ok()) return db_error(status.error());
  }
  if (tx) {
    auto committed = tx->commit();
    if (!committed.ok()) return db_error(committed.error());
  }
  return {};
}

// Errors are not reported: a failed prepare gives an empty list and a failed look-up drops that
// id, so the result can be shorter than ids and must not be matched to it by index. A repeated id
// gives a repeated entry.
std::vector<Track> track_entry(Db& db, const std::vector<std::int64_t>& ids) {
  std::vector<Track> out;
  auto stmt = db.prepare("SELECT path, title, artist, duration FROM tracks WHERE id = ?");
  if (!stmt.ok()) return out;
  // One read transaction for all the look-ups: one snapshot and one lock, not one per id.
  bool own = !db.in_transaction() && db.exec("BEGIN").ok();
  for (auto id : ids) {
    if (!stmt->bind_all(id).ok()) continue;
    auto row = stmt->step();
    if (!row.ok() || !*row) continue;
    Track t = playlist::track_from_path(stmt->text(0));
    t.title = stmt->text(1);
    t.artist = stmt->text(2);
    t.duration = stmt->opt_real(3);
    out.push_back(std::move(t));
  }
  // The last look-up may still stand on its row; it is ended before the COMMIT. That result can be
  // ignored because only reads took place.
  stmt->reset();
  if (own) (void)db.exec("COMMIT");
  return out;
}

// Entries without a path, without a matching row or with a failed look-up keep the tags they came
// with, so one bad entry does not stop the others.
Status track_tags_by_path(Db& db, std::vector<Track>& entries) {
  auto stmt = db.prepare("SELECT title, artist, duration FROM tracks WHERE path = ?");
  if (!stmt.ok()) return db_error(stmt.error());
  for (auto& e : entries) {
    const std::string* path = e.path();
    if (!path || !stmt->bind_all(*path).ok()) continue;
    auto row = stmt->step();
    if (!row.ok() || !*row) continue;
    e.title = stmt->text(0);
    e.artist = stmt->text(1);
    e.duration = stmt->opt_real(2);
  }
  return {};
}

}  // namespace db

// Uses two connections in turn. The writable one makes the queue row if needed, which a read-only
// connection could not do, and is closed at the end of the inner block. The items are then read
// through the read-only one. On a database without a queue this creates the row and returns an
// empty list.
Result<std::vector<Track>> load_saved_queue(const std::filesystem::path& data_folder) {
  std::int64_t id = 0;
  {
    auto db = open_library_db(library_db_path(data_folder));
    if (!db.ok()) return std::move(db).take_error();
    auto queue = db::queue_playlist_id(*db);
    if (!queue.ok()) return std::move(queue).take_error();
    id = *queue;
  }
  auto db = open_library_db_readonly(library_db_path(data_folder));
  if (!db.ok()) return std::move(db).take_error();
  auto entries = db::playlist_items(*db, id);
  if (!entries.ok()) return entries;
  // Whether a file is missing is not stored with the item, so it is worked out afresh on each
  // load.
  mark_missing(*entries);
  return entries;
}

// The new connection has no transaction open, so finding or making the queue row and replacing its
// items commit separately. If the replacement fails, a newly made queue row remains.
Status save_queue(const std::filesystem::path& data_folder, const std::vector<Track>& entries) {
  auto db = open_library_db(library_db_path(data_folder));
  if (!db.ok()) return std::move(db).take_error();
  auto queue = db::queue_playlist_id(*db);
  if (!queue.ok()) return std::move(queue).take_error();
  return db::replace_playlist_items(*db, *queue, entries);
}

}  // namespace vd::library
