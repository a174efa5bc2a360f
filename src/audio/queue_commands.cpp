/*
 * Turns the front-end's calls into work for the engine: each handler reads its arguments from the
 * Call, finds the Engine or the QueueServices in the registry, and answers with a Reply. Changes
 * to the queue are sent as closures or commands, so an ok means handed over, not done. A service
 * that was left empty has its own fallback in the handler that needs it. add_queue_commands ties
 * the handlers to their names.
 */
#include "audio/queue_commands.h"

#include "audio/engine.h"
#include "commands/call.h"
#include "playlist/entry_limits.h"
#include "playlist/playlist_file.h"
#include "util/files.h"

namespace vd::audio {
namespace {

using commands::arg;
using commands::Call;
using commands::opt;
using commands::Reply;
using commands::state;

playlist::IdSet id_set(const std::vector<std::uint64_t>& ids) {
  return playlist::IdSet(ids.begin(), ids.end());
}

Reply queue(const Call& call) {
  return Reply::json_text(state<Engine>(call, "engine").queue_tracks(call.part));
}

Reply queue_play(const Call& call) {
  auto id = arg<std::uint64_t>(call, "id");
  state<Engine>(call, "engine").send(cmd::PlayId{id});
  return Reply::ok();
}

// Without an expander or an app there is nothing to walk the paths with, and the caller gets an
// ordinary error text. Shared by queue_add and play_files, which differ only in what they do with
// the tracks.
Result<ExpandedPaths> expand(const Call& call) {
  auto paths = arg<std::vector<std::string>>(call, "paths");
  auto& services = state<QueueServices>(call, "services");
  if (!services.expand_paths || !call.app) return fail("No music found there");
  return services.expand_paths(*call.app, paths);
}

Reply queue_add(const Call& call) {
  auto& engine = state<Engine>(call, "engine");
  auto at = opt<std::uint64_t>(call, "at");
  auto tracks = expand(call);
  if (!tracks) return Reply::fail(tracks.error());
  // A missing `at` travels on as no position; 0 would be a real index.
  std::optional<std::size_t> position;
  if (at) position = static_cast<std::size_t>(*at);
  engine.insert_tracks(position, std::move(tracks->tracks));
  if (tracks->handed) tracks->handed();
  return Reply::ok();
}

Reply play_files(const Call& call) {
  auto& engine = state<Engine>(call, "engine");
  auto tracks = expand(call);
  if (!tracks) return Reply::fail(tracks.error());
  engine.send(cmd::PlayTracks{std::move(tracks->tracks), 0});
  if (tracks->handed) tracks->handed();
  return Reply::ok();
}

Reply queue_remove(const Call& call) {
  auto ids = id_set(arg<std::vector<std::uint64_t>>(call, "ids"));
  // The ids are captured by value, as in the other edits, because the closure may run after this
  // call has returned.
  state<Engine>(call, "engine").edit([ids](playlist::Queue& q, std::uint64_t) { q.remove(ids); });
  return Reply::ok();
}

Reply queue_crop(const Call& call) {
  auto ids = id_set(arg<std::vector<std::uint64_t>>(call, "ids"));
  // An empty list of ids makes the same call as queue_clear, so cropping to nothing empties the
  // queue.
  state<Engine>(call, "engine").clear_queue(std::move(ids));
  return Reply::ok();
}

Reply queue_clear(const Call& call) {
  state<Engine>(call, "engine").clear_queue({});
  return Reply::ok();
}

Reply queue_remove_duplicates(const Call& call) {
  state<Engine>(call, "engine").edit([](playlist::Queue& q, std::uint64_t) {
    q.remove_duplicates();
  });
  return Reply::ok();
}

Reply queue_move(const Call& call) {
  auto ids = id_set(arg<std::vector<std::uint64_t>>(call, "ids"));
  auto to = static_cast<std::size_t>(arg<std::uint64_t>(call, "to"));
  state<Engine>(call, "engine").edit([ids, to](playlist::Queue& q, std::uint64_t) {
    q.move_to(ids, to);
  });
  return Reply::ok();
}

Reply queue_sort(const Call& call) {
  auto by = arg<playlist::SortBy>(call, "by");
  state<Engine>(call, "engine").edit([by](playlist::Queue& q, std::uint64_t) { q.sort(by); });
  return Reply::ok();
}

Reply queue_locate(const Call& call) {
  auto id = arg<std::uint64_t>(call, "id");
  auto path = arg<std::string>(call, "path");
  state<Engine>(call, "engine").edit([id, path](playlist::Queue& q, std::uint64_t) {
    q.set_location(id, path);
  });
  return Reply::ok();
}

Status save_setting(const Call& call, const std::string& key, json value) {
  auto& services = state<QueueServices>(call, "services");
  // With no store for settings this counts as success, so shuffle and repeat still change the
  // queue.
  if (!services.save_setting) return {};
  return services.save_setting(key, std::move(value));
}

Reply set_shuffle(const Call& call) {
  auto on = arg<bool>(call, "on");
  auto& engine = state<Engine>(call, "engine");
  // The only edit here that uses the second argument. It is sent before the setting is saved: if
  // saving fails, the reply is an error but the queue has the new mode all the same. set_repeat
  // keeps the same order.
  engine.edit([on](playlist::Queue& q, std::uint64_t heard) { q.set_shuffle(on, heard); });
  return Reply::from(save_setting(call, "shuffle", on));
}

Reply set_repeat(const Call& call) {
  auto repeat = arg<playlist::Repeat>(call, "repeat");
  auto& engine = state<Engine>(call, "engine");
  engine.edit([repeat](playlist::Queue& q, std::uint64_t) { q.set_repeat(repeat); });
  return Reply::from(save_setting(call, "repeat", playlist::repeat_text(repeat)));
}

Reply enqueue_stations(const Call& call) {
  auto stations = arg<json>(call, "stations");
  auto& services = state<QueueServices>(call, "services");
  auto& engine = state<Engine>(call, "engine");
  // Tested after the arguments are read, so a missing argument is noticed even when no reader for
  // stations is set; the call then adds nothing and succeeds.
  if (!services.stations_to_tracks) return Reply::ok();
  auto tracks = services.stations_to_tracks(stations);
  // A list the reader rejects is the caller's mistake, so it is raised as an argument error rather
  // than returned as a failed reply.
  if (!tracks) throw commands::ArgError(commands::bad_value_text(call, "stations", tracks.error()));
  playlist::drop_too_long(*tracks, "enqueue_stations station");
  engine.insert_tracks(std::nullopt, std::move(*tracks));
  return Reply::ok();
}

Reply queue_reveal(const Call& call) {
  auto id = arg<std::uint64_t>(call, "id");
  auto& engine = state<Engine>(call, "engine");
  auto& services = state<QueueServices>(call, "services");
  auto path = engine.locate_track(id);
  // An entry without a path is answered before the service is looked at, so the error appears even
  // where nothing can be revealed.
  if (!path) return Reply::fail(NO_FILE);
  if (!services.reveal) return Reply::ok();
  return Reply::from(services.reveal(*path));
}

Reply queue_export(const Call& call) {
  auto path = arg<std::string>(call, "path");
  auto relative = arg<bool>(call, "relative");
  auto tracks = state<Engine>(call, "engine").queue_paths();
  return Reply::from(export_queue(tracks, path, relative));
}

}  // namespace

Status export_queue(const std::vector<playlist::Track>& tracks, const std::string& path,
                    bool relative) {
  std::optional<std::string> folder;
  std::size_t slash = path.find_last_of('/');
  // The folder that entries are written relative to: "/music/a.m3u8" gives "/music", and "/a.m3u8"
  // gives "/" because cutting at the slash would leave an empty string. A bare "a.m3u8" names no
  // folder, so the `relative` wish has no effect.
  if (relative && slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  // In place, not through a temporary file: a file that is there keeps its inode and links.
  auto written = write_file_in_place(path, playlist::write_m3u8(tracks, folder));
  if (!written) return fail(EXPORT_FAILED + written.error());
  return {};
}

// Handlers that expand paths, reveal or write a file, or serialize the queue are added with
// add_async; those that just send something to the engine use add.
void add_queue_commands(commands::Table& table) {
  table.add_async("queue", queue);
  table.add("queue_play", queue_play);
  table.add_async("queue_add", queue_add);
  table.add_async("play_files", play_files);
  table.add("queue_remove", queue_remove);
  table.add("queue_crop", queue_crop);
  table.add("queue_clear", queue_clear);
  table.add("queue_remove_duplicates", queue_remove_duplicates);
  table.add("queue_move", queue_move);
  table.add("queue_sort", queue_sort);
  table.add("queue_locate", queue_locate);
  table.add("set_shuffle", set_shuffle);
  table.add("set_repeat", set_repeat);
  table.add("enqueue_stations", enqueue_stations);
  table.add_async("queue_reveal", queue_reveal);
  table.add_async("queue_export", queue_export);
}

}  // namespace vd::audio
