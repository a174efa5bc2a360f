// Visualizer manifests and served paths: parse arbitrary text, then check the entry path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "visualizers/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = vd::vis::parse_manifest(text)) {
    if (auto clean = vd::vis::clean_vis_path(m->entry)) {
      // The empty test has to come first, because front() on an empty string is undefined.
      if (clean->empty() || clean->find("..") == 0 || clean->front() == '/') __builtin_trap();
    }
    (void)vd::vis::visualizer_version_newer(m->version, m->name);
  }
  if (auto clean = vd::vis::clean_vis_path(text)) {
    // '\0' is passed as a char, so find looks for an embedded NUL; as a string literal it would be
    // empty and match every path.
    if (clean->find(':') != std::string::npos || clean->find('\0') != std::string::npos)
      __builtin_trap();
  }
  (void)vd::vis::version_parts(text);
  return 0;
}
