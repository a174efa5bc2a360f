#pragma once
// Whole-file reads and writes. Writes go to a temporary file beside the target, then a rename.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd {

// The file's bytes; nullopt when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the target's folders, writes `bytes` to `tmp` (created or truncated) and renames it
// over `target`. The error is the system's text for the failing step; `tmp` stays on failure.
Status write_file_replacing(const std::filesystem::path& target, const std::filesystem::path& tmp,
                            std::string_view bytes);

// The same with the temporary file named "<target>.tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vd
