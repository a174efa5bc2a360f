/*
 * Measures track locations in bytes against two limits, one for paths and one for web addresses,
 * and answers with a fixed reason text or null. drop_too_long applies that test to a whole list
 * and reports what it leaves out through note_skipped_entry.
 */
#include "playlist/entry_limits.h"

#include <cstdio>
#include <string>

namespace vd::playlist {

const char* location_too_long(bool address, std::size_t bytes) {
  if (address) return bytes > MAX_ENTRY_URL_BYTES ? ADDRESS_TOO_LONG : nullptr;
  return bytes > MAX_ENTRY_PATH_BYTES ? PATH_TOO_LONG : nullptr;
}

const char* entry_too_long(const Track& track) {
  if (const std::string* path = track.path()) return location_too_long(false, path->size());
  return location_too_long(true, std::get<TrackSource::Stream>(track.source).url.size());
}

void note_skipped_entry(std::string_view where, std::string_view why) {
  // A string_view need not end in a zero byte, so both lengths go to printf explicitly.
  std::fprintf(stderr, "%.*s: entry skipped: %.*s\n", static_cast<int>(where.size()), where.data(),
               static_cast<int>(why.size()), why.data());
}

void drop_too_long(std::vector<Track>& tracks, std::string_view where) {
  std::vector<Track> kept;
  kept.reserve(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The number is the position in the incoming list, so earlier skips don't shift it.
    if (const char* why = entry_too_long(tracks[i]))
      note_skipped_entry(std::string(where) + " " + std::to_string(i + 1), why);
    else
      kept.push_back(std::move(tracks[i]));
  }
  tracks = std::move(kept);
}

}  // namespace vd::playlist
