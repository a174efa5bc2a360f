#pragma once
// Skin archives and the files of a skin: which files a skin is made of, reading a ".wsz"
// archive into them, the playlist and visualizer colours and the names of stored skins.
// Pure functions; any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vd::skins {

// Key to bytes: bitmaps under their stem as PNG, "viscolor.txt" and "pledit.txt" as stored.
using SkinFiles = std::map<std::string, std::string>;

inline constexpr std::uint64_t MAX_SKIN_ENTRY = 4194304;
inline constexpr std::uint64_t MAX_SKIN_FILE = 20971520;
// The pixels of all the bitmaps of one skin together, counted as their headers declare them for
// every bitmap decoded or passed on, a failed one included: two pictures at the per-picture cap.
inline constexpr std::uint64_t MAX_SKIN_TOTAL_PIXELS = 8388608;

namespace texts {
inline constexpr const char* NOT_A_SKIN = "That isn't a skin file (.wsz).";
inline constexpr const char* NO_MAIN = "That skin file has no main window picture (main.bmp).";
inline constexpr const char* TOO_MANY_PIXELS =
    "That skin's pictures are too big: more than 8,388,608 pixels in all.";
inline constexpr const char* TOO_MUCH_DATA = "That skin file unpacks to more than 64 MiB.";
}  // namespace texts

// Applies the skin file set to one file: `base_name` is its name without folders. Inserts it
// into `files` (replacing an earlier one of the same key) when it is taken. True when taken.
bool add_skin_file(SkinFiles& files, std::string_view base_name, std::string_view bytes);
// True when a file of this base name would be taken (before any conversion).
bool is_skin_file_name(std::string_view base_name);

// Reads an archive's bytes into the skin's files. Of the entries that give one key only the
// last in the archive's order is used, an earlier one only when the later ones cannot be; the
// bitmaps together stay within MAX_SKIN_TOTAL_PIXELS (TOO_MANY_PIXELS otherwise).
Result<SkinFiles> load_skin(std::string bytes);

struct PlaylistColors {
  std::string normal = "#00E000";
  std::string current = "#FFFFFF";
  std::string normal_bg = "#000000";
  std::string selected_bg = "#1E3A8A";
  std::string font = "Arial";
};
PlaylistColors parse_pledit(std::string_view text);
ojson playlist_colors_json(const PlaylistColors& colors);

std::optional<std::string> parse_skin_colour(std::string_view value);
std::optional<std::string> viscolor_line_colour(std::string_view line);
// The colours of a "viscolor.txt", at most 24.
std::vector<std::string> viscolor_colours(std::string_view text);

// The skin name a listing entry of the skins folder stands for ("Blue.wsz", any case of the
// extension), or nothing.
std::optional<std::string> skin_name_of_entry(const std::filesystem::directory_entry& entry);
// The name an added file gets from its path.
std::string skin_name_from_path(const std::string& path);
// A name that can stand for a file inside the skins folder: not empty, not "." or "..", no
// '/', '\\', ':' or NUL.
bool is_valid_skin_name(std::string_view name);

}  // namespace vd::skins
