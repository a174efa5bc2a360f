// M3U and PLS parsing of arbitrary text, and writing what was read back out as M3U8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "playlist/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = vd::playlist::decode_playlist_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string folder = "/nonexistent-fuzz-folder/lists";
  auto m3u = vd::playlist::import_m3u(text, folder);
  if (m3u) {
    auto written = vd::playlist::write_m3u8(*m3u, folder);
    auto back = vd::playlist::import_m3u(written, folder);
    if (!back || back->size() != m3u->size()) __builtin_trap();
  }
  auto pls = vd::playlist::import_pls(text, folder);
  (void)vd::playlist::write_m3u8(pls, std::nullopt);
  (void)vd::playlist::resolve_entry_path(folder, text.substr(0, 256));
  return 0;
}
