#pragma once
// The folder scanner: walks requested paths under the library folders, reads new or changed
// audio files on worker threads, writes them in batches of 500, drops vanished tracks and
// records the playlist files it met. Runs on the library thread; the workers live only inside
// one call.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/art.h"
#include "library/db.h"
#include "library/tracks_db.h"

namespace vd::library {

struct ScanFile {
  std::string path;
  std::int64_t mtime = 0;  // ms since 1970; 0 before 1970
  std::uint64_t size = 0;
};

struct WalkResult {
  std::vector<ScanFile> files;
  std::vector<std::string> playlists;
  std::vector<std::string> failed;
  std::vector<std::string> notes;
};

// What reading one file gives: tags (no picture) and the art key. Filled into a ScannedTrack.
struct TrackRead : TrackFields {
  // When valid, the art key is this encode's result, still under way on another thread.
  PendingArt pending_art;
};

// Reads one file (called on worker threads, several at once). May throw: the scanner then
// falls back to name-only tags.
using TrackReader =
    std::function<TrackRead(const std::string& path, const std::filesystem::path& art_folder)>;

// Title and artist from the file name (stem split at the first " - "), nothing else.
TrackRead name_only_tags(const std::string& path);

using ScanClock = std::chrono::steady_clock;
struct ProgressClock {
  ScanClock::time_point last_bump;
  ScanClock::time_point last_report;
};
using ProgressReporter = std::function<void(std::uint64_t done, std::uint64_t total, bool bump)>;

struct ScanOutcome {
  std::vector<std::string> notes;
  std::uint64_t read = 0;
  std::uint64_t deleted = 0;
  bool found_playlists_changed = false;
};

struct ScanContext {
  std::filesystem::path art_folder;
  ProgressClock clock;  // owned by the caller across scans; updated by each report
  ProgressReporter progress;
  TrackReader reader;
  std::size_t workers = 0;  // 0: min(processors, 8), or 4 when unknown
};

void walk_folder(const std::string& path, WalkResult& result);

Result<ScanOutcome> scan_library(Db& db, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& folders, ScanContext& context);

Status run_scan_workers(const std::vector<ScanFile>& files, Db& db, ScanContext& context);

}  // namespace vd::library
