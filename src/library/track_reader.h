#pragma once
// Reading one music file for the library: tags through the tag reader and the embedded picture
// into the art cache. Never fails: problems end in name-made tags or in no art. Any thread.

#include <filesystem>
#include <string>

#include "library/scanner.h"

namespace vd::library {

// Cloud placeholders are never opened; only regular files are read (a FIFO or device named
// like an audio file gets name-made tags).
TrackRead read_track_and_art(const std::string& path, const std::filesystem::path& art_folder);

}  // namespace vd::library
