/*
 * Parses list references, builds the lists answer and edits saved playlists in SQLite. Edits to
 * entries share one pattern: begin a transaction, find or create the playlist row, build the
 * complete new entry vector, rewrite it with replace_playlist_items and commit. An early return
 * skips the commit, so a failed edit stores nothing. Renaming and deleting are single statements
 * and need no transaction of their own. The saved queue lives in the same table, so edits by id
 * check the row's kind first.
 */
#include "library/lists.h"

#include <limits>

#include "library/presets.h"
#include "util/text.h"

namespace vd::library {
namespace {

// The caller must keep the returned transaction alive until commit; its lifetime spans the whole
// edit.
Result<sqlite::Transaction> begin_write(Db& db) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx.ok()) return db_error(tx.error());
  return tx;
}

Status commit(sqlite::Transaction& tx) {
  auto committed = tx.commit();
  if (!committed.ok()) return db_error(committed.error());
  return {};
}

Result<bool> is_saved_list(Db& db, std::int64_t id) {
  auto stmt = db.cached("SELECT 1 FROM playlists WHERE id = ? AND kind = 'saved'");
  if (!stmt.ok()) return db_error(stmt.error());
  auto status = (*stmt)->bind_all(id);
  if (!status.ok()) return db_error(status.error());
  auto row = (*stmt)->step();
  if (!row.ok()) return db_error(row.error());
  // The answer is taken before the reset. The statement is cached on the connection, and left
  // unreset it would stay an open read during the writes that follow.
  bool found = *row;
  (*stmt)->reset();
  return found;
}

// `sql` must have its placeholders in this order: the name, if one is given, then the id. Matching
// no row is a success.
Status run_on_saved(Db& db, const char* sql, const std::string* name, std::int64_t id) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return db_error(stmt.error());
  auto status = name ? stmt->bind_all(*name, id) : stmt->bind_all(id);
  if (status.ok()) status = stmt->run();
  if (!status.ok()) return db_error(status.error());
  return {};
}

}  // namespace

void from_json(const json& j, ListRef& ref) {
  // Tested first because is_number_integer is also true for unsigned values. 9223372036854775808
  // is one above the int64 maximum, so it falls through to the throw instead of wrapping to a
  // negative id. Floats such as 3.0, booleans and null end there too.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ref.value = static_cast<std::int64_t>(u);
      return;
    }
  } else if (j.is_number_integer()) {
    ref.value = j.get<std::int64_t>();
    return;
  } else if (j.is_string()) {
    ref.value = j.get<std::string>();
    return;
  }
  throw json::other_error::create(501, LIST_REF_MISMATCH, static_cast<const json*>(nullptr));
}

ojson to_json(const ListsResult& lists) {
  ojson saved = ojson::array();
  for (const auto& s : lists.saved) saved.push_back(to_json(s));
  ojson found = ojson::array();
  // File paths may hold bytes that are not UTF-8, and the JSON library throws on those when it
  // writes the text out.
  for (const auto& path : lists.found) found.push_back(text::lossy_utf8(path));
  ojson out = ojson::object();
  out["saved"] = std::move(saved);
  out["found"] = std::move(found);
  return out;
}

std::optional<PlaylistSummary> find_list_by_name(const std::vector<PlaylistSummary>& lists,
                                                 std::string_view name) {
  // Only the argument is trimmed, not the stored names. Names are not unique in the table, so the
  // first match in the given order wins.
  std::string trimmed = text::trim(name);
  for (const auto& s : lists) {
    if (same_name_ascii(s.name, trimmed)) return s;
  }
  return std::nullopt;
}

namespace db {

Result<std::vector<Track>> saved_list_items(Db& db, std::int64_t id) {
  auto saved = is_saved_list(db, id);
  if (!saved.ok()) return std::move(saved).take_error();
  // Without this check the saved queue's id would return the queue's entries.
  if (!*saved) return std::vector<Track>{};
  return playlist_items(db, id);
}

Status append_to_list(Db& db, std::optional<std::int64_t> id, const std::string& name,
                      const std::vector<Track>& entries) {
  // The read of the current entries and the rewrite share one write lock, so two appends at
  // the same moment cannot drop each other's entries.
  auto tx = begin_write(db);
  if (!tx.ok()) return std::move(tx).take_error();
  std::int64_t target = 0;
  std::vector<Track> all;
  if (id) {
    auto saved = is_saved_list(db, *id);
    if (!saved.ok()) return std::move(saved).take_error();
    if (!*saved) return db_error(NO_SUCH_PLAYLIST);
    target = *id;
    auto current = playlist_items(db, target);
    if (!current.ok()) return std::move(current).take_error();
    all = std::move(*current);
  } else {
    // There is no look-up by name here, unlike in save_list, so an existing playlist of the same
    // name is left alone.
    auto created = create_playlist(db, text::trim(name));
    if (!created.ok()) return std::move(created).take_error();
    target = *created;
  }
  // The whole list is rewritten, not just the tail: three stored entries plus two new ones means
  // five are written.
  all.insert(all.end(), entries.begin(), entries.end());
  auto written = replace_playlist_items(db, target, all);
  if (!written.ok()) return written;
  return commit(*tx);
}

Status save_list(Db& db, const std::string& name, const std::vector<Track>& entries) {
  auto tx = begin_write(db);
  if (!tx.ok()) return std::move(tx).take_error();
  // Read inside the transaction, so no other writer can add a playlist of that name between the
  // look-up and the creation.
  auto lists = saved_playlists(db);
  if (!lists.ok()) return std::move(lists).take_error();
  std::int64_t target = 0;
  if (auto match = find_list_by_name(*lists, name)) {
    target = match->id;
  } else {
    auto created = create_playlist(db, text::trim(name));
    if (!created.ok()) return std::move(created).take_error();
    target = *created;
  }
  // A matched playlist keeps its id and its stored spelling; only its entries change.
  auto written = replace_playlist_items(db, target, entries);
  if (!written.ok()) return written;
  return commit(*tx);
}

Status remove_list_entries(Db& db, std::int64_t id, const std::vector<std::size_t>& positions) {
  auto tx = begin_write(db);
  if (!tx.ok()) return std::move(tx).take_error();
  // Read under the write lock, so the positions apply to the same entries that are written back.
  auto entries = saved_list_items(db, id);
  if (!entries.ok()) return std::move(entries).take_error();
  auto before = entries->size();
  drop_positions(*entries, positions);
  // An unchanged size means nothing was dropped, and the rewrite is skipped. An unknown id or the
  // queue's id gives zero entries before and after, so it ends here without touching a row.
  if (entries->size() != before) {
    auto written = replace_playlist_items(db, id, *entries);
    if (!written.ok()) return written;
  }
  return commit(*tx);
}

Status rename_list(Db& db, std::int64_t id, const std::string& name) {
  std::string trimmed = text::trim(name);
  return run_on_saved(db, "UPDATE playlists SET name = ? WHERE id = ? AND kind = 'saved'", &trimmed,
                      id);
}

Status delete_list(Db& db, std::int64_t id) {
  // The entries go with the row through ON DELETE CASCADE, which SQLite carries out only when
  // foreign keys are enabled on the connection.
  return run_on_saved(db, "DELETE FROM playlists WHERE id = ? AND kind = 'saved'", nullptr, id);
}

}  // namespace db
}  // namespace vd::library
