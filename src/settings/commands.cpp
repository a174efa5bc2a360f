/*
 * Two command handlers, registered by name, that read and write one key of the shared Settings
 * store. Both look the store up under "settings" and read their arguments before touching a stored
 * value.
 */
#include "settings/commands.h"

#include "settings/settings.h"

namespace vd {

namespace {

using commands::Call;
using commands::Reply;

Reply get_setting(const Call& call) {
  auto& settings = commands::state<Settings>(call, "settings");
  auto key = commands::arg<std::string>(call, "key");
  // An absent key and a stored null both reach the caller as null, as does a value that does not
  // decode.
  return Reply::ok(commands::decode<ojson>(settings.get(key)).value_or(nullptr));
}

Reply set_setting(const Call& call) {
  auto& settings = commands::state<Settings>(call, "settings");
  auto key = commands::arg<std::string>(call, "key");
  // Checked before the value is copied: copying and writing recurse once per level.
  if (const json* raw = commands::detail::member(call, "value"); raw && !json_depth_within(*raw)) {
    throw commands::ArgError(commands::bad_value_text(
        call, "value", "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels"));
  }
  auto value = commands::arg<json>(call, "value");
  // After a failed write the error goes back, yet a later get_setting still returns the new value.
  return Reply::from(settings.set(key, std::move(value)));
}

}  // namespace

void add_settings_commands(commands::Table& table) {
  table.add("get_setting", get_setting);
  table.add("set_setting", set_setting);
}

}  // namespace vd
