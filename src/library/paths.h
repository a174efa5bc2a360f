#pragma once
// Path helpers of the library. Paths are bytes; comparisons are by bytes and by whole components.

#include <filesystem>
#include <string>
#include <string_view>

namespace vd::library {

// True when the components of `folder` lead the components of `path` (a folder is under itself).
bool is_under(std::string_view path, std::string_view folder);

// The extension in ASCII lower case, without the dot; empty when there is none.
std::string lowercase_extension(std::string_view path);
bool is_audio_file(std::string_view path);
bool is_playlist_file(std::string_view path);
// A name refused by the walk: its last component starts with "." or its extension is one of
// SKIPPED_FOLDER_EXTENSIONS.
bool is_skipped_dir_name(std::string_view name);

// The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The last component as text; empty when the path has none.
std::string file_name_text(std::string_view path);

}  // namespace vd::library
