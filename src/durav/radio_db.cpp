/*
 * Keeps the radio's tables in the library database: favorites and their station records, dead
 * addresses and the history of heard songs. The functions in `db` work on a connection the caller
 * has already opened, so the writer thread can run several on one. The RadioLibrary methods open a
 * connection for each call through with_db and hand it to those functions. Writes mostly go
 * through run(), while list queries prepare their own statement and step through its rows.
 */
#include "durav/radio_db.h"

#include <chrono>

#include "durav/texts.h"
#include "library/status.h"

namespace vd::durav {
namespace {

using library::Db;
using library::db_error;

// Runs a statement whose result rows nobody needs. It is cached by its SQL text, the arguments
// bind in the order given, and the first step to fail decides the error.
Status run(Db& db, std::string_view sql, const auto&... args) {
  auto stmt = db.cached(sql);
  if (!stmt) return db_error(stmt.error());
  if (auto bound = (*stmt)->bind_all(args...); !bound) return db_error(bound.error());
  if (auto done = (*stmt)->run(); !done) return db_error(done.error());
  return {};
}

}  // namespace

void write_heard(JsonText& w, const HeardEntry& e) {
  w.begin_object();
  w.key("id").num(e.id);
  w.key("at").num(e.at);
  w.key("song").str(e.song);
  w.key("station").str(e.station);
  w.key("url").str(e.url);
  w.key("saved").boolean(e.saved);
  w.end_object();
}

void write_dead(JsonText& w, const DeadStation& d) {
  w.begin_object();
  w.key("url").str(d.url);
  w.key("failed_at").num(d.failed_at);
  w.key("reason").str(d.reason);
  w.end_object();
}

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return s < 0 ? 0 : s;
}

// Returns the id of the row that holds the song, new or existing. Only the newest row is compared,
// by song and address: A, A leaves one row, while A, B, A leaves three. Because of this, saving a
// song the hook has just recorded marks that row instead of adding a second. If the comparison
// query fails, the song is simply inserted.
Result<std::int64_t> add_heard_song(Db& db, const std::string& song, const std::string& station,
                                    const std::string& url, std::int64_t at) {
  if (auto newest = db.cached("SELECT id, song, url FROM durav_heard ORDER BY id DESC LIMIT 1")) {
    auto row = (*newest)->step();
    if (row && *row && (*newest)->text(1) == song && (*newest)->text(2) == url) {
      // Read before the reset, which ends access to the row. The reset is needed because the
      // cached statement outlives this call, and one left on a row would keep its read open.
      auto id = (*newest)->int64(0);
      (*newest)->reset();
      return id;
    }
    (*newest)->reset();
  }
  if (auto s = run(db, "INSERT INTO durav_heard (at, song, station, url) VALUES (?, ?, ?, ?)", at,
                   song, station, url);
      !s)
    return std::move(s).take_error();
  std::int64_t id = db.last_insert_rowid();
  // The subquery skips the newest unsaved rows up to the limit and yields the next id. With a
  // limit of 3 and unsaved ids 9, 7, 5, 4, 2 it yields 4, so 4 and 2 go. With no row past the
  // limit it yields NULL, the comparison is not true and nothing is deleted. Saved rows are
  // neither counted nor removed.
  if (auto s = run(db,
                   "DELETE FROM durav_heard WHERE saved = 0 AND id <= (SELECT id FROM durav_heard "
                   "WHERE saved = 0 ORDER BY id DESC LIMIT 1 OFFSET ?)",
                   HEARD_KEEP_UNSAVED);
      !s)
    return std::move(s).take_error();
  return id;
}

namespace db {

Status set_favorite(Db& db, const Station& s, bool on) {
  // Just the favorite goes; the record in `stations` stays.
  if (!on) return run(db, "DELETE FROM favorites WHERE station_uuid = ?", s.stationuuid);
  // The same choice as played_address() in play.cpp, so the url column holds the address that is
  // really played and update_station_address can find the row by it.
  const std::string& url = s.url_resolved.empty() ? s.url : s.url_resolved;
  // Written before the favorite that refers to it. Adding a station again refreshes its stored
  // name, address and JSON.
  if (auto r = run(db,
                   "INSERT INTO stations (uuid, name, url, json) VALUES (?1, ?2, ?3, ?4) ON "
                   "CONFLICT(uuid) DO UPDATE SET name = ?2, url = ?3, json = ?4",
                   s.stationuuid, s.name, url, station_to_json(s));
      !r)
    return r;
  // OR IGNORE leaves an existing favorite alone, with its first added_at.
  return run(db,
             "INSERT OR IGNORE INTO favorites (station_uuid, added_at) VALUES (?, "
             "strftime('%s','now'))",
             s.stationuuid);
}

// A record with no JSON or unreadable JSON is left out, so it does not hide the other favorites.
// NOCASE ignores case for ASCII letters only.
Result<std::vector<Station>> favorite_stations(Db& db) {
  auto stmt = db.prepare(
      "SELECT s.json FROM favorites f JOIN stations s ON s.uuid = f.station_uuid ORDER BY s.name "
      "COLLATE NOCASE");
  if (!stmt) return db_error(stmt.error());
  std::vector<Station> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) break;
    auto text = stmt->opt_text(0);
    if (!text) continue;
    if (auto station = station_from_text(*text)) out.push_back(std::move(*station));
  }
  return out;
}

Status update_station_address(Db& db, const std::string& old_address,
                              const std::string& new_address) {
  // The rows are collected and the SELECT is closed before any update, because the updates change
  // the very column the SELECT searches on.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = db.prepare("SELECT uuid, json FROM stations WHERE url = ?");
    if (!stmt) return db_error(stmt.error());
    if (auto b = stmt->bind_all(old_address); !b) return db_error(b.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return db_error(row.error());
      if (!*row) break;
      auto uuid = stmt->opt_text(0);
      auto text = stmt->opt_text(1);
      if (uuid && text) rows.emplace_back(std::move(*uuid), std::move(*text));
    }
  }
  for (const auto& [uuid, text] : rows) {
    auto station = station_from_text(text);
    if (!station) return std::move(station).take_error();
    // The directory's own url is kept. With url A and url_resolved B, a move to C stores C as
    // url_resolved and in the column, so the next play uses C with A as the spare.
    station->url_resolved = new_address;
    if (auto s = run(db, "UPDATE stations SET url = ?, json = ? WHERE uuid = ?", new_address,
                     station_to_json(*station), uuid);
        !s)
      return s;
  }
  return {};
}

Result<std::vector<HeardEntry>> heard_songs(Db& db, bool saved_only, std::uint32_t limit) {
  std::string sql = "SELECT id, at, song, station, url, saved FROM durav_heard";
  if (saved_only) sql += " WHERE saved = 1";
  // Times are whole seconds, so the id decides the order of songs heard within the same second.
  sql += " ORDER BY at DESC, id DESC LIMIT ?";
  auto stmt = db.prepare(sql);
  if (!stmt) return db_error(stmt.error());
  if (auto b = stmt->bind_all(static_cast<std::int64_t>(limit)); !b) return db_error(b.error());
  std::vector<HeardEntry> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) break;
    HeardEntry e;
    e.id = stmt->int64(0);
    e.at = stmt->int64(1);
    e.song = stmt->text(2);
    e.station = stmt->text(3);
    e.url = stmt->text(4);
    e.saved = stmt->int64(5) != 0;
    out.push_back(std::move(e));
  }
  return out;
}

// An id that no longer exists changes no row and still counts as success; forget_heard behaves the
// same way.
Status set_heard_saved(Db& db, std::int64_t id, bool saved) {
  return run(db, "UPDATE durav_heard SET saved = ? WHERE id = ?", std::int64_t{saved ? 1 : 0}, id);
}

Status forget_heard(Db& db, std::int64_t id) {
  return run(db, "DELETE FROM durav_heard WHERE id = ?", id);
}

Status clear_unsaved_heard(Db& db) { return run(db, "DELETE FROM durav_heard WHERE saved = 0"); }

// One row per address: a later failure replaces the time and reason of the earlier one.
Status mark_station_dead(Db& db, const std::string& url, const std::string& reason,
                         std::int64_t failed_at) {
  return run(db,
             "INSERT INTO dead_stations (url, failed_at, reason) VALUES (?1, ?2, ?3) ON "
             "CONFLICT(url) DO UPDATE SET failed_at = ?2, reason = ?3",
             url, failed_at, reason);
}

Status clear_station_dead(Db& db, const std::string& url) {
  return run(db, "DELETE FROM dead_stations WHERE url = ?", url);
}

Result<std::vector<DeadStation>> dead_stations(Db& db) {
  auto stmt = db.prepare("SELECT url, failed_at, reason FROM dead_stations");
  if (!stmt) return db_error(stmt.error());
  std::vector<DeadStation> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) break;
    out.push_back({stmt->text(0), stmt->int64(1), stmt->text(2)});
  }
  return out;
}

}  // namespace db

namespace {

// The connection lives until this function returns, so `work` must hand back finished values and
// nothing that still refers to the database. The return type is that of `work`, which lets one
// helper serve both Status and Result calls, with a failed opening returned as the same type.
template <class F>
auto with_db(const std::filesystem::path& folder, bool read_only, F work)
    -> decltype(work(std::declval<Db&>())) {
  auto path = library::library_db_path(folder);
  auto opened =
      read_only ? library::open_library_db_readonly(path) : library::open_library_db(path);
  if (!opened) return std::move(opened).take_error();
  return work(*opened);
}

}  // namespace

Status RadioLibrary::set_favorite(const Station& station, bool on) const {
  auto s = with_db(data_folder, false, [&](Db& d) { return db::set_favorite(d, station, on); });
  // Reached after with_db has closed its connection, and the lists are announced as changed only
  // if the write succeeded. `shared` may be null.
  if (s && shared) shared->lists_changed();
  return s;
}

Result<std::vector<Station>> RadioLibrary::favorites() const {
  return with_db(data_folder, true, [](Db& d) { return db::favorite_stations(d); });
}

Result<std::vector<HeardEntry>> RadioLibrary::heard_songs(bool saved_only) const {
  return with_db(data_folder, false,
                 [&](Db& d) { return db::heard_songs(d, saved_only, HEARD_LIST_LIMIT); });
}

// Both steps use one connection: the song is added, or found as the newest row, and then marked
// saved, which exempts it from the pruning in add_heard_song and from clear_history.
Status RadioLibrary::save_song(const std::string& song, const std::string& station,
                               const std::string& url) const {
  return with_db(data_folder, false, [&](Db& d) -> Status {
    auto id = add_heard_song(d, song, station, url, unix_now());
    if (!id) return std::move(id).take_error();
    return db::set_heard_saved(d, *id, true);
  });
}

Status RadioLibrary::set_heard_saved(std::int64_t id, bool saved) const {
  return with_db(data_folder, false, [&](Db& d) { return db::set_heard_saved(d, id, saved); });
}

Status RadioLibrary::forget_heard(std::int64_t id) const {
  return with_db(data_folder, false, [&](Db& d) { return db::forget_heard(d, id); });
}

Status RadioLibrary::clear_history() const {
  return with_db(data_folder, false, [](Db& d) { return db::clear_unsaved_heard(d); });
}

Result<std::vector<DeadStation>> RadioLibrary::dead_stations() const {
  return with_db(data_folder, false, [](Db& d) { return db::dead_stations(d); });
}

}  // namespace vd::durav
