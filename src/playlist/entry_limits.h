#pragma once
// How long a queue entry's location may be. One entry beyond these is copied into every queue
// read, snapshot and save, so every way in (lists, given paths, stations, the saved queue and
// saved lists) leaves it out with one line on standard error. Any thread.

#include <cstddef>
#include <string_view>
#include <vector>

#include "playlist/track.h"

namespace vd::playlist {

// The system's PATH_MAX: no longer path names a file that can be opened.
inline constexpr std::size_t MAX_ENTRY_PATH_BYTES = 4096;
inline constexpr std::size_t MAX_ENTRY_URL_BYTES = 8192;
inline constexpr char PATH_TOO_LONG[] = "the path is longer than 4096 bytes";
inline constexpr char ADDRESS_TOO_LONG[] = "the address is longer than 8192 bytes";

// Why an entry whose location (a path, or a web address when `address`) is `bytes` long is left
// out, or nullptr when it fits.
const char* location_too_long(bool address, std::size_t bytes);
const char* entry_too_long(const Track& track);

// "{where}: entry skipped: {why}" on standard error.
void note_skipped_entry(std::string_view where, std::string_view why);
// Leaves out the entries that are too long, each noted as "{where} {n}" (n counted from 1).
void drop_too_long(std::vector<Track>& tracks, std::string_view where);

}  // namespace vd::playlist
