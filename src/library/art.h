#pragma once
// The cover-art cache: one 300 x 300 JPEG per distinct picture in the data folder's "art"
// folder, named by the picture's FNV-1a key. Written through a per-thread temporary file, so a
// reader never sees a partial file. Any thread.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vd::library {

// FNV-1a 64-bit over the bytes, as 16 lower-case hexadecimal digits.
std::string fnv1a_hex(std::span<const std::uint8_t> bytes);

struct ArtSize {
  int width = 0;
  int height = 0;
};
// Fits width x height into the 300 x 300 box keeping the aspect ratio (also enlarging).
ArtSize fit_art_box(int width, int height);

// The key when the art file exists or was written now; nothing when the picture cannot be
// decoded or written. An existing file is reused without looking inside. Threads meeting the
// same picture at once share one encode.
std::optional<std::string> cache_art(std::span<const std::uint8_t> picture,
                                     const std::filesystem::path& art_folder);

// Another thread's encode still under way; get() gives what cache_art would have.
using PendingArt = std::shared_future<std::optional<std::string>>;

// cache_art for a caller with other work to do: when another thread is encoding the same
// picture, answers nothing at once and sets `pending` to that encode instead of waiting.
std::optional<std::string> cache_art(std::span<const std::uint8_t> picture,
                                     const std::filesystem::path& art_folder, PendingArt& pending);

// Whether `name` is a temporary file of the cache: "<key>-<thread number>.tmp".
bool is_art_temp_name(std::string_view name);

// Pictures decoded and encoded so far by this process (one per distinct picture missing from
// the cache, however many threads meet it at once).
std::uint64_t art_encode_count();

// The art scheme's look-up: the request path (leading '/' allowed) must be a 16-digit
// hexadecimal key; answers the file of that key in <data folder>/art when it exists.
std::optional<std::filesystem::path> art_file_path(const std::filesystem::path& data_folder,
                                                   std::string_view request_path);

}  // namespace vd::library
