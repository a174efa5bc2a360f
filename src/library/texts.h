/*
 * Holds the names, limits, timings and message texts that the library's code shares. The scan
 * values work together: tracks travel from workers to writer in a bounded channel, are stored in
 * batches, and are reported at a limited rate. As inline constexpr, each has one definition
 * however many sources include it.
 */
#pragma once
// Fixed texts and constants of the music library.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vd::library {

inline constexpr std::string_view DB_FILE_NAME = "dorv.db";
inline constexpr std::string_view ART_FOLDER_NAME = "art";
inline constexpr std::string_view DB_ERROR_PREFIX = "library database: ";
inline constexpr std::string_view NEWER_LIBRARY_TEXT =
    "this library was made by a newer Varno Durav";
inline constexpr std::int64_t LIBRARY_SCHEMA_VERSION = 5;
inline constexpr std::chrono::milliseconds DB_BUSY_TIMEOUT{5000};

inline constexpr std::string_view UNREADABLE_FOLDER_NAME = "unreadable folder name";
inline constexpr std::string_view SONG_NOT_IN_LIBRARY = "that song is no longer in the library";

// The size is part of the type: an extra entry does not compile, while a missing one leaves an
// empty string at the end. Change the number with the list.
inline constexpr std::array<std::string_view, 11> AUDIO_FILE_EXTENSIONS = {
    "mp3", "m4a", "m4b", "aac", "wav", "aif", "ogg", "oga", "flac", "aiff", "opus"};
inline constexpr std::array<std::string_view, 8> SKIPPED_FOLDER_EXTENSIONS = {
    "app",       "band",         "logicx",        "bundle",
    "fcpbundle", "musiclibrary", "photoslibrary", "imovielibrary"};

inline constexpr std::size_t MAX_NOTES = 500;
inline constexpr std::size_t SCAN_MAX_WORKERS = 8;
inline constexpr std::size_t SCAN_DEFAULT_WORKERS = 4;
// Counted in tracks; run_scan_workers divides it by its hand-over size.
inline constexpr std::size_t SCAN_CHANNEL_SIZE = 256;
inline constexpr std::size_t SCAN_BATCH_SIZE = 500;
// The two intervals below are checked only on every 20th track, so slow files can stretch them.
inline constexpr std::size_t SCAN_PROGRESS_EVERY = 20;
inline constexpr std::chrono::milliseconds PROGRESS_THROTTLE{150};
inline constexpr std::chrono::milliseconds VERSION_BUMP_INTERVAL{2000};

inline constexpr std::chrono::milliseconds WATCH_QUIET{800};
inline constexpr std::chrono::milliseconds WATCH_MAX_BATCH{5000};

inline constexpr int ART_BOX = 300;
inline constexpr int ART_JPEG_QUALITY = 75;
// 512 shifted left by 20 is 536,870,912. The size_t operand keeps the shift out of int.
inline constexpr std::size_t ART_MEMORY_LIMIT = std::size_t{512} << 20;

// Notes read "<path>: <text>"; the folder note reads "<folder>: folder not available (<error>)".
inline constexpr std::string_view NOTE_FOLDER_NOT_AVAILABLE = "folder not available";
inline constexpr std::string_view NOTE_FOLDER_EMPTY =
    "this folder is empty; keeping its songs in case a drive is missing";
inline constexpr std::string_view NOTE_UNREADABLE_FILE_NAME = "unreadable file name";
inline constexpr std::string_view NOTE_COPY_PROTECTED = "copy-protected";
inline constexpr std::string_view NOTE_NOT_SUPPORTED = "format not supported";

inline constexpr std::string_view WATCH_ERROR_PREFIX = "folder watching: ";
inline constexpr std::string_view CANNOT_WATCH_PREFIX = "cannot watch ";

}  // namespace vd::library
