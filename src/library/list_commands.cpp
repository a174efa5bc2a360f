// The nine list commands: saved playlists and found playlist files.

#include "audio/engine.h"
#include "library/commands.h"
#include "library/library.h"
#include "library/track_details.h"
#include "playlist/playlist_file.h"

namespace vd::library {
namespace {

using commands::arg;
using commands::Call;
using commands::opt;
using commands::Reply;
using commands::state;

// Resolves the list argument for list_songs, list_play and list_enqueue: an id is looked up in the
// database, a path is read as a playlist file. An unknown id gives no entries, while a failed file
// read gives its error.
Result<std::vector<playlist::Track>> list_entries(const Library& library, const ListRef& ref) {
  if (const auto* id = std::get_if<std::int64_t>(&ref.value)) return library.list_items(*id);
  // The variant has two alternatives, so once get_if has ruled out the id, this std::get cannot
  // throw.
  auto entries = playlist::read_playlist_file(std::get<std::string>(ref.value));
  if (!entries.ok()) return entries;
  // Tags from the library are a nicety: the file's own titles stay when they cannot be read.
  (void)library.lookup_tags(*entries);
  return entries;
}

Reply lists(const Call& call) {
  auto& library = state<Library>(call, "library");
  auto result = library.lists();
  if (!result.ok()) return Reply::fail(result.error());
  return Reply::ok(to_json(*result));
}

Reply list_songs(const Call& call) {
  auto ref = arg<ListRef>(call, "list");
  auto& library = state<Library>(call, "library");
  auto entries = list_entries(library, ref);
  if (!entries.ok()) return Reply::fail(entries.error());
  JsonArrayParts rows(call.part);
  // The index given to each row counts the same entry order that the positions of list_enqueue and
  // list_remove refer to.
  for (std::size_t i = 0; i < entries->size(); ++i)
    playlist::write_track_row(rows.next(), i, (*entries)[i]);
  return Reply::json_text(rows.finish());
}

Reply list_play(const Call& call) {
  auto ref = arg<ListRef>(call, "list");
  auto start = arg<std::size_t>(call, "start");
  auto& library = state<Library>(call, "library");
  auto& engine = state<audio::Engine>(call, "engine");
  auto entries = list_entries(library, ref);
  if (!entries.ok()) return Reply::fail(entries.error());
  // Keep these three steps in order: complete_track_details must see the entries before they are
  // moved into the command, and the callable it returns, which may be empty, runs only once the
  // engine has been sent the tracks.
  auto handed = complete_track_details(*call.app, *entries);
  engine.send(audio::cmd::PlayTracks{std::move(*entries), start});
  if (handed) handed();
  return Reply::ok();
}

Reply list_enqueue(const Call& call) {
  auto ref = arg<ListRef>(call, "list");
  auto positions = opt<std::vector<std::size_t>>(call, "positions");
  auto& library = state<Library>(call, "library");
  auto& engine = state<audio::Engine>(call, "engine");
  auto entries = list_entries(library, ref);
  if (!entries.ok()) return Reply::fail(entries.error());
  std::vector<playlist::Track> kept;
  // Absent positions mean the whole list; an empty array means no entries at all.
  if (positions) {
    for (auto at : *positions) {
      // Order and repeats are kept, and positions past the end are skipped: 2, 0, 2, 9 on a
      // three-entry list gives entries 2, 0, 2. Entries are copied, not moved, because a position
      // may come twice.
      if (at < entries->size()) kept.push_back((*entries)[at]);
    }
  } else {
    kept = std::move(*entries);
  }
  // Same order as in list_play: details first, then the move to the engine, then the callable.
  auto handed = complete_track_details(*call.app, kept);
  engine.append_tracks(std::move(kept));
  if (handed) handed();
  return Reply::ok();
}

Reply list_save(const Call& call) {
  auto name = arg<std::string>(call, "name");
  auto& library = state<Library>(call, "library");
  auto& engine = state<audio::Engine>(call, "engine");
  // A playlist whose name matches is replaced: saving as "mix " overwrites "Mix".
  return Reply::from(library.save_queue_as_list(name, engine.queue_paths()));
}

Reply list_add(const Call& call) {
  auto id = opt<std::int64_t>(call, "id");
  auto name = arg<std::string>(call, "name");
  auto ids = arg<std::vector<std::int64_t>>(call, "tracks");
  auto& library = state<Library>(call, "library");
  // Ids the library does not have drop out here, so fewer entries than ids may be added.
  auto entries = library.tracks_by_ids(ids);
  if (!entries.ok()) return Reply::fail(entries.error());
  return Reply::from(library.add_to_list(id, name, *entries));
}

Reply list_remove(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto positions = arg<std::vector<std::size_t>>(call, "positions");
  auto& library = state<Library>(call, "library");
  return Reply::from(library.remove_list_entries(id, positions));
}

Reply list_rename(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto name = arg<std::string>(call, "name");
  auto& library = state<Library>(call, "library");
  // An unknown id updates no row and still succeeds; list_delete acts the same way.
  return Reply::from(library.rename_list(id, name));
}

Reply list_delete(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto& library = state<Library>(call, "library");
  return Reply::from(library.delete_list(id));
}

}  // namespace

// The handlers open database connections and some read playlist files, so each one blocks its
// thread while it runs.
void add_list_commands(commands::Table& table) {
  table.add_async("lists", lists);
  table.add_async("list_songs", list_songs);
  table.add_async("list_play", list_play);
  table.add_async("list_enqueue", list_enqueue);
  table.add_async("list_save", list_save);
  table.add_async("list_add", list_add);
  table.add_async("list_remove", list_remove);
  table.add_async("list_rename", list_rename);
  table.add_async("list_delete", list_delete);
}

}  // namespace vd::library
