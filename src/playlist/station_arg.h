#pragma once
// Reads a station argument of a command: a JSON object (by keys) or array (by position); any
// other JSON type is refused before the record's own reader runs. Header-only so that the
// station record can live in its own area: Station needs an nlohmann from_json that reads both.

#include <string>

#include "commands/call.h"

namespace vd::playlist {

// Throws commands::ArgError with the dispatcher's missing-key or bad-value text.
template <class Station>
Station decode_station_arg(const commands::Call& call, const std::string& key) {
  const json* value = commands::detail::member(call, key);
  if (!value) throw commands::ArgError(commands::missing_key_text(call, key));
  if (!value->is_object() && !value->is_array())
    throw commands::ArgError(
        commands::bad_value_text(call, key, commands::expected(*value, "struct Station").text));
  return commands::arg<Station>(call, key);
}

}  // namespace vd::playlist
