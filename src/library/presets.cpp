/*
 * Converts equalizer presets to and from JSON, supplies the built-in ones, and saves and loads the
 * rest in the eq_presets table. A row keeps its bands as JSON text, written by bands_text and read
 * by parse_bands, and the two must agree on the format. Saving turns gains that are not finite
 * into 0 first, because they would be written as null and loading leaves out a row with a null
 * band. Limiting gains to their range is a separate step, clamp_preset, which saving does not
 * call.
 */
#include "library/presets.h"

#include <sqlite3.h>
#include <algorithm>

#include <cmath>
#include <optional>

#include "audio/eq.h"
#include "util/text.h"

namespace vd::audio {
namespace {

// The JSON readers return nothing, so a malformed preset is reported by throwing one of nlohmann's
// own exceptions, with no JSON element attached.
[[noreturn]] void bad(const std::string& message) {
  throw json::other_error::create(501, message, static_cast<const json*>(nullptr));
}

// Integers and floats are both accepted, so 5 and 5.0 read alike; null, strings and booleans
// throw.
template <class J>
float read_number(const J& value, const char* what) {
  if (!value.is_number()) bad(std::string("invalid type for `") + what + "`, expected f32");
  // Beyond the float range the value turns infinite, as a cast does.
  return static_cast<float>(value.template get<double>());
}

// Finds the fields in either form first, then checks and converts them. The result is built in a
// local and assigned last, so a throw leaves the caller's preset unchanged. An array of three,
// such as ["A", 0, [ten numbers]], gives builtin false.
template <class J>
void read_preset(const J& j, EqfPreset& preset) {
  const J* name = nullptr;
  const J* preamp = nullptr;
  const J* bands = nullptr;
  const J* builtin = nullptr;
  if (j.is_array()) {
    if (j.size() < 3 || j.size() > 4) {
      bad("invalid length " + std::to_string(j.size()) +
          ", expected struct Preset with 4 elements");
    }
    name = &j[0];
    preamp = &j[1];
    bands = &j[2];
    if (j.size() == 4) builtin = &j[3];
  } else if (j.is_object()) {
    for (const char* key : {"name", "preamp", "bands"}) {
      if (!j.contains(key)) bad(std::string("missing field `") + key + "`");
    }
    name = &j.at("name");
    preamp = &j.at("preamp");
    bands = &j.at("bands");
    if (j.contains("builtin")) builtin = &j.at("builtin");
  } else {
    bad("invalid type, expected struct Preset");
  }
  if (!name->is_string()) bad("invalid type for `name`, expected a string");
  if (!bands->is_array()) bad("invalid type for `bands`, expected an array of length 10");
  if (bands->size() != EQ_BANDS) {
    bad("invalid length " + std::to_string(bands->size()) + ", expected an array of length 10");
  }
  // Leaving builtin out is allowed, but a builtin that is present and null is an error.
  if (builtin && !builtin->is_boolean()) bad("invalid type for `builtin`, expected a boolean");
  EqfPreset out;
  out.name = name->template get<std::string>();
  out.preamp = read_number(*preamp, "preamp");
  for (std::size_t i = 0; i < EQ_BANDS; ++i) out.bands[i] = read_number((*bands)[i], "bands");
  out.builtin = builtin && builtin->template get<bool>();
  preset = std::move(out);
}

}  // namespace

// A gain that is not finite is written as null, which read_preset refuses, so such a preset does
// not survive a round trip.
void to_json(ojson& j, const EqfPreset& preset) {
  ojson bands = ojson::array();
  for (float b : preset.bands) bands.push_back(float_json(b));
  j = ojson::object();
  j["name"] = preset.name;
  j["preamp"] = float_json(preset.preamp);
  j["bands"] = std::move(bands);
  j["builtin"] = preset.builtin;
}

void from_json(const json& j, EqfPreset& preset) { read_preset(j, preset); }
void from_json(const ojson& j, EqfPreset& preset) { read_preset(j, preset); }

}  // namespace vd::audio

namespace vd::library {
namespace {

Preset builtin(const char* name, std::array<float, 10> bands, float preamp) {
  return Preset{name, preamp, bands, true};
}

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

std::string builtin_name_text(std::string_view name) {
  return "\u201c" + std::string(name) +
         "\u201d is one of Varno Durav's own presets. Pick another name.";
}

std::vector<Preset> builtin_presets() {
  return {
      builtin("Flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0),
      builtin("Bass boost", {8, 7, 5, 2, 0, 0, 0, 0, 0, 0}, -4),
      builtin("Treble boost", {0, 0, 0, 0, 0, 2, 5, 7, 8, 8}, -4),
      builtin("Bass and treble", {6, 5, 2, 0, -2, 0, 3, 5, 6, 6}, -4),
      builtin("Rock", {5, 3, -2, -4, -1, 2, 5, 6, 6, 6}, -3),
      builtin("Pop", {-1, 2, 4, 5, 3, 0, -1, -1, -1, -1}, -2),
      builtin("Dance", {7, 5, 2, 0, 0, -3, -4, -4, 0, 0}, -3),
      builtin("Jazz", {3, 2, 1, 2, -1, -1, 0, 1, 2, 3}, -2),
      builtin("Classical", {0, 0, 0, 0, 0, 0, -4, -4, -4, -6}, 0),
      builtin("Acoustic", {3, 3, 2, 0, 1, 1, 2, 3, 2, 1}, -1),
      builtin("Spoken word", {-4, -2, 0, 2, 4, 4, 3, 1, 0, -2}, -2),
      builtin("Loudness", {6, 4, 0, 0, -2, 0, -1, 4, 5, 3}, -4),
      builtin("Small speakers", {5, 4, 3, 1, 0, -1, 0, 2, 3, 3}, -3),
      builtin("Headphones", {3, 5, 2, -2, -1, 1, 3, 5, 6, 6}, -2),
      builtin("Late night", {-3, -2, 0, 1, 2, 2, 1, -1, -2, -3}, -1),
  };
}

// The size test must come first: std::equal is given no end for b and would read past a shorter
// one. "FLAT" matches "flat", while accented letters in different case do not match, since their
// bytes are compared unchanged.
bool same_name_ascii(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// The pointer refers into the caller's list and is valid only as long as that list. With a
// temporary from builtin_presets(), as in eq_preset_save, it may only be tested within the same
// expression.
const Preset* find_builtin(const std::vector<Preset>& builtins, std::string_view name) {
  for (const auto& p : builtins) {
    if (same_name_ascii(p.name, name)) return &p;
  }
  return nullptr;
}

std::string bands_text(const Preset& preset) {
  ojson bands = ojson::array();
  for (float b : preset.bands) bands.push_back(float_json(b));
  return dump(bands);
}

Preset clamp_preset(Preset preset) {
  preset.preamp = audio::eq_sanitize_gain(preset.preamp);
  preset.bands = audio::eq_design_bands(preset.bands);
  return preset;
}

namespace db {

namespace {

// Accepts only an array of exactly ten numbers. Text that does not parse, nine values or a null
// among them all give nullopt, and the caller then leaves out the row.
std::optional<std::array<float, 10>> parse_bands(const std::string& text) {
  auto value = parse_json(text);
  if (!value || !value->is_array() || value->size() != 10) return std::nullopt;
  std::array<float, 10> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!(*value)[i].is_number()) return std::nullopt;
    out[i] = static_cast<float>((*value)[i].get<double>());
  }
  return out;
}

}  // namespace

Result<std::vector<Preset>> load_presets(Db& db) {
  auto stmt = db.prepare("SELECT name, preamp, bands FROM eq_presets ORDER BY name COLLATE NOCASE");
  if (!stmt.ok()) return db_error(stmt.error());
  std::vector<Preset> out;
  for (;;) {
    auto row = stmt->step();
    // A row that cannot be read is left out; a failing step ends the listing.
    if (!row.ok() || !*row) break;
    // Types are checked before any value is read, because SQLite converts on reading: the text
    // 'abc' as a preamp would come back as 0.0 instead of being noticed. An integer preamp is
    // accepted since a whole number may be stored that way.
    sqlite3_stmt* raw = stmt->raw();
    int preamp_type = sqlite3_column_type(raw, 1);
    if (sqlite3_column_type(raw, 0) != SQLITE_TEXT || sqlite3_column_type(raw, 2) != SQLITE_TEXT ||
        (preamp_type != SQLITE_FLOAT && preamp_type != SQLITE_INTEGER))
      continue;
    auto bands = parse_bands(stmt->text(2));
    if (!bands) continue;
    // The table has no built-in flag among the columns read; a stored preset is not built-in by
    // definition.
    out.push_back(Preset{stmt->text(0), static_cast<float>(stmt->real(1)), *bands, false});
  }
  return out;
}

}  // namespace db

// Works on a copy, so the caller's preset keeps its own name and gains. Trimming comes before the
// empty check, so a name of spaces is refused. Built-in names are not checked here; eq_preset_save
// does that before it calls the library.
Status save_eq_preset(Db& db, const Preset& preset) {
  Preset stored = preset;
  stored.name = text::trim(preset.name);
  if (stored.name.empty()) return fail(PRESET_NEEDS_NAME);
  // Only NaN and the infinities change. A finite gain outside the range, such as 20, is stored as
  // 20.
  stored.preamp = finite_or_zero(stored.preamp);
  for (float& b : stored.bands) b = finite_or_zero(b);
  auto stmt = db.cached(
      "INSERT INTO eq_presets (name, preamp, bands) VALUES (?1, ?2, ?3) ON CONFLICT(name) DO "
      "UPDATE SET name = ?1, preamp = ?2, bands = ?3");
  if (!stmt.ok()) return db_error(stmt.error());
  auto status =
      (*stmt)->bind_all(stored.name, static_cast<double>(stored.preamp), bands_text(stored));
  if (status.ok()) status = (*stmt)->run();
  if (!status.ok()) return db_error(status.error());
  return {};
}

}  // namespace vd::library
