// Visualizer catalogs: parse arbitrary text and write the result of an empty refresh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "visualizers/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entries = vd::vis::parse_catalog(text);
  if (!entries) return 0;
  vd::vis::RefreshResult result;
  for (const auto& e : *entries)
    if (vd::vis::valid_visualizer_id(e.manifest.id)) result.added.push_back(e.manifest.id);
  (void)vd::vis::refresh_result_json(result);
  return 0;
}
