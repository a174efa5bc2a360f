/*
 * Binds the page's command names to the library and the audio engine. Commands that change the
 * library only queue a request and reply before the library thread has handled it, so their
 * failures show up later in the library status. The song list and the look-ups by id read the
 * database during the call and report their own errors.
 */
#include "library/commands.h"

#include "audio/engine.h"
#include "library/library.h"
#include "library/texts.h"
#include "shell/helpers.h"

namespace vd::library {
namespace {

using commands::arg;
using commands::Call;
using commands::Reply;
using commands::state;

// The reply means that the request was handed over, not that the folders were added. A folder that
// can't be resolved appears as the status error.
Reply library_add(const Call& call) {
  auto folders = arg<std::vector<std::string>>(call, "folders");
  auto& library = state<Library>(call, "library");
  (void)library.send(AddFolders{std::move(folders)});
  return Reply::ok();
}

// The path goes to the library thread as given; the realpath step of AddFolders isn't applied on
// the way.
Reply library_remove(const Call& call) {
  auto folder = arg<std::string>(call, "folder");
  auto& library = state<Library>(call, "library");
  (void)library.send(RemoveFolder{std::move(folder)});
  return Reply::ok();
}

// Besides scanning, the library thread restarts the folder watcher and clears the old notes for
// this request.
Reply library_rescan(const Call& call) {
  auto& library = state<Library>(call, "library");
  (void)library.send(Rescan{});
  return Reply::ok();
}

Reply library_hide(const Call& call) {
  auto ids = arg<std::vector<std::int64_t>>(call, "ids");
  auto& library = state<Library>(call, "library");
  (void)library.send(Hide{std::move(ids)});
  return Reply::ok();
}

// The place where the outcome of the queued requests can be read.
Reply library_status(const Call& call) {
  auto& library = state<Library>(call, "library");
  return Reply::ok(to_json(library.status()));
}

Reply library_tracks(const Call& call) {
  auto& library = state<Library>(call, "library");
  // Written row by row from the statement, and sent in parts while it is written when the page
  // takes them: the rows are never all held at once.
  JsonArrayParts rows(call.part);
  auto done = library.each_track([&](const LibraryTrack& t) { write_track(rows.next(), t); });
  // Rows may already have gone out in parts by now; the failed reply tells the page that the list
  // is incomplete.
  if (!done.ok()) return Reply::fail(done.error());
  return Reply::json_text(rows.finish());
}

Reply reveal_track(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto& library = state<Library>(call, "library");
  auto paths = library.track_path({id});
  if (!paths.ok()) return Reply::fail(paths.error());
  // An unknown id is no database error but an empty answer, so it needs its own text.
  if (paths->empty()) return Reply::fail(std::string(SONG_NOT_IN_LIBRARY));
  return Reply::from(shell::reveal_in_explorer(paths->front()));
}

// Takes any path without asking the library, so it also serves files that have no id.
Reply reveal_file(const Call& call) {
  auto path = arg<std::string>(call, "path");
  return Reply::from(shell::reveal_in_explorer(path));
}

// The ids are turned into tracks first; when that fails the engine is sent nothing and keeps what
// it has.
Reply play_tracks(const Call& call) {
  auto ids = arg<std::vector<std::int64_t>>(call, "ids");
  auto start = arg<std::size_t>(call, "start");
  auto& engine = state<audio::Engine>(call, "engine");
  auto& library = state<Library>(call, "library");
  auto tracks = library.tracks_by_ids(ids);
  if (!tracks.ok()) return Reply::fail(tracks.error());
  engine.send(audio::cmd::PlayTracks{std::move(*tracks), start});
  return Reply::ok();
}

// Same look-up as play_tracks, but the tracks are appended, so there is no start position.
Reply enqueue_tracks(const Call& call) {
  auto ids = arg<std::vector<std::int64_t>>(call, "ids");
  auto& engine = state<audio::Engine>(call, "engine");
  auto& library = state<Library>(call, "library");
  auto tracks = library.tracks_by_ids(ids);
  if (!tracks.ok()) return Reply::fail(tracks.error());
  engine.append_tracks(std::move(*tracks));
  return Reply::ok();
}

}  // namespace

// Commands that open the database or the file manager go in with add_async; those that queue a
// request or read the status go in with add.
void add_library_commands(commands::Table& table) {
  table.add("library_add", library_add);
  table.add("library_remove", library_remove);
  table.add("library_rescan", library_rescan);
  table.add("library_hide", library_hide);
  table.add("library_status", library_status);
  table.add_async("library_tracks", library_tracks);
  table.add_async("reveal_track", reveal_track);
  table.add_async("reveal_file", reveal_file);
  table.add_async("play_tracks", play_tracks);
  table.add_async("enqueue_tracks", enqueue_tracks);
  add_list_commands(table);
  add_preset_commands(table);
}

}  // namespace vd::library
