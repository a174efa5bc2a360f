// HLS playlists, attribute lists, variant choice and segment audio.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "durav/stream/hls.h"

using namespace vd::durav::stream;

// Uses one input both as playlist text and as segment bytes, so each parser sees it unfiltered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto playlist = hls_parse_playlist(text);
  if (playlist.is_master()) {
    auto candidates = hls_playable_variants(playlist.variants);
    // If no variant is playable, the choice is made from all of them; at() below throws on an
    // index outside the list.
    if (candidates.empty()) candidates = playlist.variants;
    (void)candidates.at(hls_choose_variant(candidates));
  }
  (void)hls_reload_wait(playlist.media.target_duration);
  (void)hls_parse_attributes(text, "BANDWIDTH");
  (void)hls_parse_attributes(text, "CODECS");
  (void)hls_segment_audio(std::span(data, size));
  return 0;
}
