#pragma once
// Stream playlists (M3U, M3U8, PLS): recognising them and picking their first stream.

#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::durav::stream {

// True when the answer is a stream playlist, from its content type or its address's path.
bool sniff_playlist_type(std::string_view content_type, const std::string& final_address);

// The first http or https entry, resolved against the playlist's address and normalised.
Result<std::string> playlist_first_stream(std::string_view text,
                                          const std::string& playlist_address);

}  // namespace vd::durav::stream
