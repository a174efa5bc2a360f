// The preset and list-reference readers on arbitrary JSON text: a preset that reads writes back
// to JSON that reads to the same preset.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/decode.h"
#include "library/lists.h"
#include "library/presets.h"

namespace {

bool same_gain(float a, float b) { return a == b || (!std::isfinite(a) && !std::isfinite(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = vd::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  (void)vd::commands::decode<vd::library::ListRef>(*value);
  auto preset = vd::commands::decode<vd::library::Preset>(*value);
  if (!preset) return 0;
  auto text = vd::dump(vd::ojson(*preset));
  auto again = vd::commands::decode<vd::library::Preset>(*vd::parse_json(text));
  // A value that is not finite is written as null, which the reader refuses.
  bool finite = std::isfinite(preset->preamp);
  for (float b : preset->bands) finite = finite && std::isfinite(b);
  if (again.ok() != finite) std::abort();
  if (!again) return 0;
  if (again->name != preset->name || again->builtin != preset->builtin) std::abort();
  if (!same_gain(again->preamp, preset->preamp)) std::abort();
  for (std::size_t i = 0; i < 10; ++i)
    if (!same_gain(again->bands[i], preset->bands[i])) std::abort();
  (void)vd::library::bands_text(*preset);
  return 0;
}
