#pragma once
// Playlist files: M3U/M3U8 and PLS reading, M3U8 writing. The parsers are pure functions over
// text; only read_playlist_file and the existence checks of entries touch the file system.
// Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/track.h"
#include "util/result.h"

namespace vd::playlist {

inline constexpr std::uint64_t MAX_PLAYLIST_BYTES = 20'000'000;
inline constexpr char TOO_BIG[] = "too big to be a playlist";
inline constexpr char LIVE_STREAM[] = "that is a live stream, not a playlist";

// Errors read "{file name}: {reason}". Only regular files are read. An entry too long
// (entry_limits.h) is left out with a line on standard error naming the list and the line.
Result<std::vector<Track>> read_playlist_file(const std::string& path);

// A leading UTF-8 byte-order mark is dropped; invalid UTF-8 is read as Latin-1.
std::string decode_playlist_text(std::string_view bytes);
// Fails with LIVE_STREAM for an HTTP Live Streaming text.
Result<std::vector<Track>> import_m3u(std::string_view text, const std::string& folder);
std::vector<Track> import_pls(std::string_view text, const std::string& folder);

// `duration` not above 0 (or not finite) means none.
Track playlist_entry_to_track(std::string_view entry, std::string_view title, double duration,
                              const std::string& folder);
// Joins and normalises ("." dropped, ".." up to the root) without asking the file system.
std::string resolve_entry_path(const std::string& folder, std::string_view entry);
// "%XX" gives the byte; anything else stays.
std::string percent_decode_bytes(std::string_view text);

// M3U8 text; with a folder, file locations are relative to it. File paths holding a line break
// are written as file:// addresses so they stay on one line.
std::string write_m3u8(const std::vector<Track>& tracks, const std::optional<std::string>& folder);
// The path from `folder` to `path`, component by component.
std::string relative_path(const std::string& folder, const std::string& path);

}  // namespace vd::playlist
