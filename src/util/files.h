#pragma once
// Whole-file reads and writes. Writes go to a temporary file beside the target, then a rename,
// except write_file_in_place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd {

// The file's bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

inline constexpr char NOT_A_REGULAR_FILE[] = "not a regular file";
inline constexpr char FILE_TOO_BIG[] = "file too big";

// The bytes of a regular file of at most max_bytes. A FIFO, device or folder is refused before
// any read (opened non-blocking, checked with fstat), so no path can make the call hang. Errors:
// the system's text, NOT_A_REGULAR_FILE, or `too_big` when the file is over the cap.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                      std::string_view too_big = FILE_TOO_BIG);

// Writes `bytes` to `path`, creating it or truncating it, without a temporary file. The error is
// the system's text; on failure the file holds whatever was written.
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);

// Creates the target's folders, writes `bytes` to `tmp` (created or truncated) and renames it
// over `target`. The error is the system's text for the failing step; `tmp` stays on failure.
Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp,
                            std::string_view bytes);

// The same with the temporary file named "<target>.tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vd
