/*
 * Handles the commands that read or change the skin, as thin steps over two shared states, Skins
 * and Settings. A change takes the change guard, alters the store first and then goes through
 * chose, which writes the settings and emits the "skin" event with the new state. The guard is a
 * local of the handler, so it is still held while the settings are written and the event goes out,
 * and two changes cannot interleave.
 */
#include "commands/dispatch.h"
#include "settings/settings.h"
#include "skins/skins.h"

namespace vd {

namespace {

using commands::Call;
using commands::Reply;

// Sets "skin" and "look" as a successful choice does, then tells every window.
Reply chose(const Call& call, Skins& skins, Settings& settings, const json& skin,
            const char* look) {
  // A discarded value means the setting is left alone, while null is stored and stands for the
  // built-in skin.
  if (!skin.is_discarded())
    if (auto set = settings.set("skin", skin); !set) return Reply::fail(set.error());
  if (look)
    if (auto set = settings.set("look", look); !set) return Reply::fail(set.error());
  call.app->emit("skin", skins.state());
  return Reply::ok();
}

Reply skin_state(const Call& call) {
  return Reply::ok(commands::state<Skins>(call, "skins").state());
}

Reply skin_use(const Call& call) {
  auto& skins = commands::state<Skins>(call, "skins");
  auto& settings = commands::state<Settings>(call, "settings");
  auto name = commands::opt<std::string>(call, "name");
  Skins::ChangeGuard change(skins);
  if (auto used = skins.use_skin(name); !used) return Reply::fail(used.error());
  return chose(call, skins, settings, name ? json(*name) : json(nullptr), "classic");
}

Reply skin_add(const Call& call) {
  auto& skins = commands::state<Skins>(call, "skins");
  auto& settings = commands::state<Settings>(call, "settings");
  auto path = commands::arg<std::string>(call, "path");
  Skins::ChangeGuard change(skins);
  skins::SkinFiles files;
  auto name = skins.add(path, &files);
  if (!name) return Reply::fail(name.error());
  // The files add has just checked are moved in, so the archive is decoded once.
  skins.use_loaded(*name, std::move(files));
  Reply reply = chose(call, skins, settings, json(*name), "classic");
  if (reply.kind == Reply::Kind::Value) reply.value = *name;
  return reply;
}

Reply skin_remove(const Call& call) {
  auto& skins = commands::state<Skins>(call, "skins");
  auto& settings = commands::state<Settings>(call, "settings");
  auto name = commands::arg<std::string>(call, "name");
  Skins::ChangeGuard change(skins);
  if (auto removed = skins.remove(name); !removed) return Reply::fail(removed.error());
  // The setting is compared, not the skin in use, because they can differ: after a failed load at
  // start the store shows the built-in skin while the setting still names this one.
  auto stored = settings.get("skin");
  bool was_stored = stored.is_string() && stored.get<std::string>() == name;
  return chose(call, skins, settings, was_stored ? json(nullptr) : json(json::value_t::discarded),
               nullptr);
}

Reply skin_original(const Call& call) {
  auto& skins = commands::state<Skins>(call, "skins");
  auto& settings = commands::state<Settings>(call, "settings");
  Skins::ChangeGuard change(skins);
  skins.set_original();
  // The "skin" setting stays, so the next start still loads that skin behind the original look.
  return chose(call, skins, settings, json(json::value_t::discarded), "original");
}

}  // namespace

void add_skin_commands(commands::Table& table) {
  table.add("skin_state", skin_state);
  // Decoding a skin may take a while: the changes leave the main thread, one at a time.
  table.add_async("skin_use", skin_use);
  table.add_async("skin_add", skin_add);
  table.add_async("skin_remove", skin_remove);
  table.add_async("skin_original", skin_original);
}

}  // namespace vd
