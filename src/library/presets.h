#pragma once
// Equalizer presets: the record and its JSON forms, the fifteen built-in presets, and the
// statements on the eq_presets table. Statement errors read "library database: " and SQLite's
// message. Pure functions and statements on a caller's connection; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/eqf.h"
#include "library/db.h"
#include "util/json.h"

namespace vd::audio {
// JSON of a preset: {"name", "preamp", "bands", "builtin"}, floats in their shortest form and
// null when not finite. The reader takes that object ("builtin" optional, other keys ignored) or
// [name, preamp, bands(, builtin)], and throws nlohmann's errors on anything else.
void to_json(ojson& j, const EqfPreset& preset);
void from_json(const json& j, EqfPreset& preset);
void from_json(const ojson& j, EqfPreset& preset);
}  // namespace vd::audio

namespace vd::library {

using Preset = audio::EqfPreset;

inline constexpr char PRESET_NEEDS_NAME[] = "Give the preset a name";
// Preset files: "Could not read {path}: {system message}", "Could not save {path}: {...}".
inline constexpr std::string_view COULD_NOT_READ = "Could not read ";
inline constexpr std::string_view COULD_NOT_SAVE = "Could not save ";
// Far above any real preset library (a record is 268 bytes).
inline constexpr std::uint64_t MAX_PRESET_FILE_BYTES = 4u << 20;
inline constexpr std::string_view IMPORTED_SUFFIX = " (imported)";
// "“{name}” is one of Varno Durav's own presets. Pick another name."
std::string builtin_name_text(std::string_view name);

// A fresh list of the fifteen built-in presets, "Flat" first; builtin true.
std::vector<Preset> builtin_presets();

// Equal length and equal bytes once A-Z are folded to a-z; nothing else is folded.
bool same_name_ascii(std::string_view a, std::string_view b);
// The first built-in preset whose name matches `name` that way, or nullptr.
const Preset* find_builtin(const std::vector<Preset>& builtins, std::string_view name);

// The stored bands text: "[5.0,3.0,...]", a value that is not finite written as null.
std::string bands_text(const Preset& preset);
// Gains that are not finite numbers become 0 and the rest are clamped to -12..+12 dB.
Preset clamp_preset(Preset preset);

namespace db {
// Stored presets by name ignoring ASCII case; rows that do not read as a preset are left out.
Result<std::vector<Preset>> load_presets(Db& db);
}  // namespace db

// Trims the name (empty: "Give the preset a name"), turns gains that are not finite into 0 and
// upserts the row; a stored name that matches ignoring ASCII case takes the new letter case.
Status save_eq_preset(Db& db, const Preset& preset);

}  // namespace vd::library
