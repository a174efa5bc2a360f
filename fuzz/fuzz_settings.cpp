// Settings::load on arbitrary bytes: never fails, keeps what a JSON object holds, and the file it
// would write reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto settings = vd::Settings::from_text("settings.json", text);
  auto parsed = vd::parse_json(text);
  vd::json map = parsed && parsed->is_object() ? *parsed : vd::json::object();
  auto again = vd::Settings::from_text("settings.json", vd::Settings::serialize(map));
  for (const auto& [key, value] : map.items()) {
    if (settings->get(key) != value) std::abort();
    if (again->get(key) != value) std::abort();
  }
  // A failed save (no folder) keeps the value.
  if (settings->set("k", 1)) std::abort();
  if (settings->get("k") != 1) std::abort();
  return 0;
}
