/*
 * Answers the page's radio commands by reading the parameters, fetching the state objects, calling
 * the directory, library, player or site functions, and turning their result into a reply.
 * Failures from those functions are returned as error texts, while missing parameters or state
 * throw ArgError for the dispatcher to answer. Lists of stations, categories, heard songs and dead
 * stations are written straight to JSON text, and single stations and search sites go through JSON
 * values. Commands that change the heard songs also emit an event once the change has succeeded.
 */
#include "durav/commands.h"

#include "durav/directory.h"
#include "durav/hook.h"
#include "durav/manual.h"
#include "durav/play.h"
#include "durav/radio_db.h"
#include "durav/sites.h"
#include "durav/text.h"
#include "durav/texts.h"
#include "library/library.h"
#include "shell/helpers.h"

namespace vd::durav {
namespace {

using commands::arg;
using commands::Call;
using commands::opt;
using commands::Reply;
using commands::state;
using commands::state_ptr;

// List answers are written as text row by row, never as a tree, and a long one goes to the
// page in parts while it is written.
template <class Rows, class Write>
Reply rows_reply(const Call& call, const Rows& rows, Write write) {
  // The writer may pass finished elements to call.part during the loop, so finish() returns the
  // text for the answer itself, whose elements follow those already sent. This has to happen on
  // the handler's thread before it returns.
  JsonArrayParts parts(call.part);
  for (const auto& row : rows) write(parts.next(), row);
  return Reply::json_text(parts.finish());
}

// Built anew for each command from the library's data folder and a plain pointer to its shared
// object. Use the result within the handler and do not keep it. A call without a registered
// library ends here with an ArgError that names "library".
RadioLibrary radio_library(const Call& call) {
  auto& lib = state<library::Library>(call, "library");
  return RadioLibrary{lib.data_folder(), lib.shared().get()};
}

// The event carries no data, so a listener that needs the new list has to ask for it. Callers emit
// only after their change succeeded.
void emit_heard(const Call& call) {
  if (call.app) call.app->emit(EVENT_HEARD, nullptr);
}

// Directory queries --------------------------------------------------------------------------

Reply durav_stations(const Call& call) {
  auto by = arg<std::string>(call, "by");
  auto value = arg<std::string>(call, "value");
  auto offset = arg<std::uint32_t>(call, "offset");
  // With "withCount" the answer also tells how many stations the directory sent, which is
  // what the next page's offset and "more" must be based on.
  bool with_count = opt<bool>(call, "withCount").value_or(false);
  // Parameters are read before the state, so a bad parameter is reported ahead of a missing
  // directory. The shared pointer keeps the directory alive for the whole network request.
  auto directory = state_ptr<Directory>(call, "directory");
  auto page = directory->search_page(by, value, offset);
  if (!page) return Reply::fail(page.error());
  // The answer has two shapes: a plain array of stations, or an object such as
  // {"stations":[...],"fetched":100}. Only the plain array can go out in parts, because parts are
  // array elements and the object form wraps its array, so that one is written whole.
  if (!with_count) return rows_reply(call, page->stations, write_station);
  std::string text;
  JsonText w(text);
  w.begin_object().key("stations").begin_array();
  for (const auto& s : page->stations) write_station(w, s);
  w.end_array().key("fetched").num(page->fetched).end_object();
  return Reply::json_text(std::move(text));
}

Reply durav_categories(const Call& call) {
  auto kind = arg<std::string>(call, "kind");
  // The temporary shared pointer lives until the end of this statement, which covers the request.
  auto list = state_ptr<Directory>(call, "directory")->categories(kind);
  if (!list) return Reply::fail(list.error());
  return rows_reply(call, *list, write_category);
}

Reply durav_station_by_id(const Call& call) {
  auto id = arg<std::string>(call, "id");
  auto found = state_ptr<Directory>(call, "directory")->station_by_id(id);
  if (!found) return Reply::fail(found.error());
  // The result has two layers: a failed lookup was answered as an error above, while a lookup that
  // worked but found no station answers null.
  if (!*found) return Reply::ok(nullptr);
  return Reply::ok(station_to_value(**found));
}

// Playing ------------------------------------------------------------------------------------

Reply play_station_command(const Call& call) {
  auto station = arg<Station>(call, "station");
  auto& engine = state<audio::Engine>(call, "engine");
  // state() has already thrown if call.app is null, so keep the engine lookup ahead of this use.
  // The directory is looked up with try_get, so its absence raises no ArgError here and the
  // function receives an empty pointer.
  play_station_on(engine, call.app->states().try_get<Directory>(), station);
  return Reply::ok(nullptr);
}

Reply durav_manual(const Call& call) {
  auto url = arg<std::string>(call, "url");
  auto name = arg<std::string>(call, "name");
  auto station = make_manual_station(url, name);
  // The station goes back to the page as a value; playing it or marking it as a favorite takes a
  // further command.
  if (!station) return Reply::fail(station.error());
  return Reply::ok(station_to_value(*station));
}

// Favorites and history ----------------------------------------------------------------------

Reply durav_favorite(const Call& call) {
  auto station = arg<Station>(call, "station");
  auto on = arg<bool>(call, "on");
  // Success answers null and failure the library's text. No heard event follows, since favorites
  // are a separate list.
  return Reply::from(radio_library(call).set_favorite(station, on));
}

Reply durav_favorites(const Call& call) {
  auto list = radio_library(call).favorites();
  if (!list) return Reply::fail(list.error());
  return rows_reply(call, *list, write_station);
}

Reply durav_heard(const Call& call) {
  auto saved = arg<bool>(call, "saved");
  auto list = radio_library(call).heard_songs(saved);
  if (!list) return Reply::fail(list.error());
  return rows_reply(call, *list, write_heard);
}

Reply durav_heard_save(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto on = arg<bool>(call, "on");
  auto done = radio_library(call).set_heard_saved(id, on);
  // Returning here on failure keeps listeners from being told of a change that did not happen.
  if (!done) return Reply::fail(done.error());
  emit_heard(call);
  return Reply::ok(nullptr);
}

Reply durav_save_song(const Call& call) {
  auto lib = radio_library(call);
  // The song comes from the engine's snapshot at this moment, not from the page, so the page sends
  // no parameters. The library was fetched first, so if both objects are missing the error names
  // "library".
  auto saved = save_announced_song(lib, state<audio::Engine>(call, "engine").snapshot());
  if (!saved) return Reply::fail(saved.error());
  emit_heard(call);
  return Reply::ok(*saved);
}

Reply durav_heard_forget(const Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  auto done = radio_library(call).forget_heard(id);
  if (!done) return Reply::fail(done.error());
  emit_heard(call);
  return Reply::ok(nullptr);
}

Reply durav_history_clear(const Call& call) {
  auto done = radio_library(call).clear_history();
  if (!done) return Reply::fail(done.error());
  emit_heard(call);
  return Reply::ok(nullptr);
}

Reply durav_dead(const Call& call) {
  auto list = radio_library(call).dead_stations();
  if (!list) return Reply::fail(list.error());
  return rows_reply(call, *list, write_dead);
}

// Song-search sites --------------------------------------------------------------------------

Reply search_sites(const Call& call) {
  ojson out = ojson::array();
  // Sites keep the order all_search_sites gives them, and the list is answered whole as a JSON
  // value.
  for (const auto& s : all_search_sites(state<SiteSettings>(call, "settings")))
    out.push_back(site_to_value(s));
  return Reply::ok(std::move(out));
}

Reply search_site_add(const Call& call) {
  auto name = arg<std::string>(call, "name");
  auto url = arg<std::string>(call, "url");
  return Reply::from(add_search_site(state<SiteSettings>(call, "settings"), name, url));
}

Reply search_site_remove(const Call& call) {
  auto name = arg<std::string>(call, "name");
  return Reply::from(remove_search_site(state<SiteSettings>(call, "settings"), name));
}

Reply search_song(const Call& call) {
  auto url = arg<std::string>(call, "url");
  auto song = arg<std::string>(call, "song");
  auto address = search_song_address(url, song);
  // An address that could not be built is answered as an error before the shell is asked to open
  // anything.
  if (!address) return Reply::fail(address.error());
  return Reply::from(shell::open_web_address(*address));
}

Reply music_search(const Call& call) {
  auto site = arg<std::string>(call, "site");
  auto song = arg<std::string>(call, "song");
  auto address = music_search_address(site, song);
  if (!address) return Reply::fail(address.error());
  // Unlike search_song, this hands the address back to the page and opens nothing.
  return Reply::ok(*address);
}

}  // namespace

// The commands that query the directory or the radio library are async, so network and library
// work stays off the main thread; the others run on it and are answered before dispatch returns.
// Add a new command that may wait with add_async. Async answers may arrive in a different order
// from their calls, so a page should not rely on that order.
void add_durav_commands(commands::Table& table) {
  table.add_async("durav_stations", durav_stations);
  table.add_async("durav_categories", durav_categories);
  table.add_async("durav_station_by_id", durav_station_by_id);
  table.add("play_station", play_station_command);
  table.add("durav_manual", durav_manual);
  table.add_async("durav_favorite", durav_favorite);
  table.add_async("durav_favorites", durav_favorites);
  table.add_async("durav_heard", durav_heard);
  table.add_async("durav_heard_save", durav_heard_save);
  table.add_async("durav_save_song", durav_save_song);
  table.add_async("durav_heard_forget", durav_heard_forget);
  table.add_async("durav_history_clear", durav_history_clear);
  table.add_async("durav_dead", durav_dead);
  table.add("search_sites", search_sites);
  table.add("search_site_add", search_site_add);
  table.add("search_site_remove", search_site_remove);
  table.add("search_song", search_song);
  table.add("music_search", music_search);
}

}  // namespace vd::durav
