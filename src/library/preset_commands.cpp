// The preset commands: the built-in and stored presets, and preset files.

#include "library/commands.h"
#include "library/library.h"
#include "util/files.h"
#include "util/text.h"

namespace vd::library {
namespace {

using commands::arg;
using commands::Call;
using commands::Reply;
using commands::state;

// Built-in presets come first, then the stored ones in the order the library returns them. A
// failure to read the stored ones fails the whole reply, built-ins included.
Reply eq_presets(const Call& call) {
  auto& library = state<Library>(call, "library");
  auto stored = library.presets();
  if (!stored.ok()) return Reply::fail(stored.error());
  ojson out = ojson::array();
  for (const auto& p : builtin_presets()) out.push_back(p);
  for (const auto& p : *stored) out.push_back(p);
  return Reply::ok(std::move(out));
}

// The name is trimmed for the comparison, so " flat " is refused as the built-in "Flat". The
// preset itself is passed on with its name untrimmed.
Reply eq_preset_save(const Call& call) {
  auto preset = arg<Preset>(call, "preset");
  auto& library = state<Library>(call, "library");
  std::string trimmed = text::trim(preset.name);
  if (find_builtin(builtin_presets(), trimmed)) return Reply::fail(builtin_name_text(trimmed));
  // The flag comes from the caller's JSON and could be true; what is saved here is not a built-in
  // preset.
  preset.builtin = false;
  return Reply::from(library.save_preset(preset));
}

// The name goes to the library exactly as received, with no trimming or built-in check here.
Reply eq_preset_delete(const Call& call) {
  auto name = arg<std::string>(call, "name");
  auto& library = state<Library>(call, "library");
  return Reply::from(library.delete_preset(name));
}

// The file is read under the 4 MiB limit and parsed before the library is touched, so an
// unreadable or malformed file imports nothing. Read errors are given the path; parse errors are
// passed on as they are.
Reply eq_import(const Call& call) {
  auto path = arg<std::string>(call, "path");
  auto& library = state<Library>(call, "library");
  auto bytes = read_regular_file(path, MAX_PRESET_FILE_BYTES);
  if (!bytes.ok()) return Reply::fail(std::string(COULD_NOT_READ) + path + ": " + bytes.error());
  auto presets = audio::eqf_read(*bytes);
  if (!presets.ok()) return Reply::fail(presets.error());
  auto count = library.import_presets(*presets, builtin_presets());
  if (!count.ok()) return Reply::fail(count.error());
  return Reply::ok(static_cast<std::uint64_t>(*count));
}

// Writes the presets sent with the call, not the library's stored ones, so the caller chooses what
// goes into the file.
Reply eq_export(const Call& call) {
  auto path = arg<std::string>(call, "path");
  auto presets = arg<std::vector<Preset>>(call, "presets");
  auto written = write_file_in_place(path, audio::eqf_write(presets));
  if (!written.ok())
    return Reply::fail(std::string(COULD_NOT_SAVE) + path + ": " + written.error());
  return Reply::ok();
}

}  // namespace

void add_preset_commands(commands::Table& table) {
  table.add_async("eq_presets", eq_presets);
  table.add_async("eq_preset_save", eq_preset_save);
  table.add_async("eq_preset_delete", eq_preset_delete);
  table.add_async("eq_import", eq_import);
  table.add_async("eq_export", eq_export);
}

}  // namespace vd::library
