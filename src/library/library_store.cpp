// The Library's saved-playlist and preset methods: one connection per call.

#include "library/library.h"

#include <utility>

namespace vd::library {
namespace {

// Runs `work` on a read-write connection; a success raises `lists`.
template <class F>
auto write(const Library& library, F work) -> decltype(work(std::declval<Db&>())) {
  // A failed open returns before `work` runs, so it changes nothing and notifies nobody.
  auto db = open_library_db(library.db_path());
  if (!db.ok()) return std::move(db).take_error();
  auto result = work(*db);
  // `work` hands back a plain status or count, so nothing in `result` needs the connection any
  // more. It is closed before lists_changed, so whoever reacts to the notification finds this
  // write finished.
  db->close();
  // An ok result is enough, even when no row changed: delete_list with an unknown id matches
  // nothing, succeeds and still notifies.
  if (result.ok()) library.shared()->lists_changed();
  return result;
}

}  // namespace

Status Library::lookup_tags(std::vector<playlist::Track>& entries) const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::track_tags_by_path(*db, entries);
}

Result<ListsResult> Library::lists() const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  // A failure of either read fails the whole call; half an answer is never returned.
  auto saved = db::saved_playlists(*db);
  if (!saved.ok()) return std::move(saved).take_error();
  auto found = db::found_playlists(*db);
  if (!found.ok()) return std::move(found).take_error();
  return ListsResult{std::move(*saved), {found->begin(), found->end()}};
}

Result<std::vector<playlist::Track>> Library::list_items(std::int64_t id) const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  // An unknown id comes back as an empty vector and not as an error, so callers cannot tell it
  // from an empty playlist.
  auto entries = db::saved_list_items(*db, id);
  if (!entries.ok()) return entries;
  // The entries are in memory by now, so the connection is not held while mark_missing goes over
  // them.
  db->close();
  mark_missing(*entries);
  return entries;
}

Status Library::add_to_list(std::optional<std::int64_t> id, const std::string& name,
                            const std::vector<playlist::Track>& entries) const {
  // With an id the name goes unused; without one a new playlist gets it. Capturing by reference is
  // fine because write runs the lambda before it returns.
  return write(*this, [&](Db& db) { return db::append_to_list(db, id, name, entries); });
}

Status Library::save_queue_as_list(const std::string& name,
                                   const std::vector<playlist::Track>& entries) const {
  return write(*this, [&](Db& db) { return db::save_list(db, name, entries); });
}

Status Library::remove_list_entries(std::int64_t id,
                                    const std::vector<std::size_t>& positions) const {
  return write(*this, [&](Db& db) { return db::remove_list_entries(db, id, positions); });
}

Status Library::rename_list(std::int64_t id, const std::string& name) const {
  return write(*this, [&](Db& db) { return db::rename_list(db, id, name); });
}

Status Library::delete_list(std::int64_t id) const {
  return write(*this, [&](Db& db) { return db::delete_list(db, id); });
}

Result<std::vector<Preset>> Library::presets() const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::load_presets(*db);
}

Status Library::save_preset(const Preset& preset) const {
  return write(*this, [&](Db& db) { return save_eq_preset(db, preset); });
}

Status Library::delete_preset(const std::string& name) const {
  return write(*this, [&](Db& db) -> Status {
    auto stmt = db.prepare("DELETE FROM eq_presets WHERE name = ?");
    if (!stmt.ok()) return db_error(stmt.error());
    // The name is bound untrimmed. A name that matches no row still counts as success.
    auto status = stmt->bind_all(name);
    if (status.ok()) status = stmt->run();
    if (!status.ok()) return db_error(status.error());
    return {};
  });
}

Result<std::size_t> Library::import_presets(const std::vector<Preset>& presets,
                                            const std::vector<Preset>& builtins) const {
  return write(*this, [&](Db& db) -> Result<std::size_t> {
    for (const auto& given : presets) {
      // `given` is const and belongs to the caller, so the clamping and the suffix go on a copy.
      Preset p = clamp_preset(given);
      if (find_builtin(builtins, p.name)) p.name += IMPORTED_SUFFIX;
      auto saved = save_eq_preset(db, p);
      // An error returned here also makes write skip lists_changed.
      if (!saved.ok()) return std::move(saved).take_error();
    }
    return presets.size();
  });
}

}  // namespace vd::library
