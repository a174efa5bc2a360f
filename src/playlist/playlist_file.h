#pragma once
// Playlist files: M3U/M3U8 and PLS reading, M3U8 writing. The parsers are pure functions over
// text; only read_playlist_file and the existence checks of entries touch the file system.
// Any thread.

#include <array>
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
inline constexpr std::array<std::string_view, 3> LIST_FILE_EXTENSIONS = {"m3u", "m3u8", "pls"};
// Lists in one chain of lists naming lists, the outermost one included.
inline constexpr std::size_t MAX_LIST_DEPTH = 3;
inline constexpr char LIST_ALREADY_READ[] = "the list is already being read";
inline constexpr char LISTS_TOO_DEEP[] = "lists nest at most three deep";

// By its extension (ASCII case-insensitive), as the folder walk and dropped paths decide.
bool is_list_file(std::string_view path);

// Errors read "{file name}: {reason}". Only regular files are read. An entry that is itself a
// list file gives that list's entries, never a track; one already being read in the same chain,
// one beyond MAX_LIST_DEPTH, one that cannot be read, and one too long (entry_limits.h) are left
// out with a line on standard error naming the list and the line.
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
