/*
 * Turns paths into queue entries and fills in their details in two stages. expand_paths collects
 * tracks, lets the library database complete them at once, and returns a starter for the rest.
 * That starter runs a detached thread, which reads tags and sends them to the engine batch by
 * batch. The caller must hand the entries to the engine before calling it, so that the updates
 * have entries to meet.
 */
#include "library/track_details.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "library/db.h"
#include "library/library.h"
#include "library/paths.h"
#include "library/playlists_db.h"
#include "library/scanner.h"
#include "playlist/entry_limits.h"
#include "playlist/playlist_file.h"
#include "playlist/tags.h"
#include "shell/app.h"
#include "util/natural.h"

namespace vd::library {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each path once, in list order: one read updates every entry of that file.
std::vector<std::string> needing_details(const std::vector<playlist::Track>& entries) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    const std::string* path = e.path();
    // The insert comes last, so only an entry that needs reading marks its path as seen.
    if (path && !e.duration && !e.missing && seen.insert(*path).second) paths.push_back(*path);
  }
  return paths;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

playlist::TrackUpdate read_tags(const std::string& path) {
  auto tags = playlist::read_track_tags(path, false);
  return {tags.title, tags.artist, tags.duration};
}

}  // namespace

PathTracks tracks_from_paths(const std::vector<std::string>& paths) {
  PathTracks out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    // Checked before any file access. The reported position counts from 1.
    if (const char* why = playlist::location_too_long(false, path.size())) {
      playlist::note_skipped_entry("given path " + std::to_string(i + 1), why);
      continue;
    }
    if (is_folder(path)) {
      // Uses only the audio files of the walk: playlists inside the folder are not expanded, and
      // the walk's notes are dropped.
      WalkResult walk;
      walk_folder(path, walk);
      std::vector<std::string> files;
      for (auto& f : walk.files) files.push_back(std::move(f.path));
      // Sorts whole paths, because the walk yields them in directory order, which is arbitrary.
      std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return natural_less(a, b);
      });
      for (auto& f : files) out.tracks.push_back(playlist::track_from_path(std::move(f)));
    } else if (is_playlist_file(path)) {
      auto read = playlist::read_playlist_file(path);
      if (!read) {
        out.errors.push_back(read.error());
        // A playlist that cannot be read does not stop the paths after it.
        continue;
      }
      for (auto& t : *read) out.tracks.push_back(std::move(t));
    } else if (is_audio_file(path)) {
      auto track = playlist::track_from_path(path);
      // A missing audio file still becomes an entry, marked so that needing_details leaves it out.
      track.missing = !exists(path);
      out.tracks.push_back(std::move(track));
    }
  }
  return out;
}

std::map<std::string, playlist::TrackUpdate> read_details_batch(
    const std::vector<std::string>& paths, const DetailsReader& reader) {
  std::map<std::string, playlist::TrackUpdate> batch;
  for (const auto& path : paths) batch[path] = reader ? reader(path) : read_tags(path);
  return batch;
}

void track_details_thread(audio::Engine engine, std::vector<std::string> paths,
                          DetailsReader reader) {
  // 250 paths go out as 100, 100 and 50, so early entries get their details before the last file
  // is read.
  for (std::size_t at = 0; at < paths.size(); at += DETAILS_BATCH) {
    std::size_t end = std::min(paths.size(), at + DETAILS_BATCH);
    std::vector<std::string> part(paths.begin() + static_cast<std::ptrdiff_t>(at),
                                  paths.begin() + static_cast<std::ptrdiff_t>(end));
    engine.update_track(read_details_batch(part, reader));
  }
}

std::vector<std::string> complete_from_library(const std::filesystem::path& db_path,
                                               std::vector<playlist::Track>& entries) {
  // Only an existing database is consulted; a failure here is ignored.
  if (std::error_code ec; std::filesystem::exists(db_path, ec)) {
    // The connection closes at the end of this statement, before any tags are read from files.
    if (auto db = open_library_db_readonly(db_path)) (void)db::track_tags_by_path(*db, entries);
  }
  return needing_details(entries);
}

std::function<void()> complete_track_details(shell::App& app, std::vector<playlist::Track>& entries,
                                             DetailsReader reader) {
  std::filesystem::path db_path;
  if (auto library = app.states().try_get<Library>()) db_path = library->db_path();
  std::vector<std::string> paths =
      db_path.empty() ? needing_details(entries) : complete_from_library(db_path, entries);
  auto engine = app.states().try_get<audio::Engine>();
  // Without an engine the starter is empty, so callers must test it before calling. The library's
  // details have been filled in by then.
  if (!engine) return {};
  // Owns its engine, paths and reader, since the thread may outlive the caller's data. The first
  // call moves them into the thread, so it is good for one call.
  return [engine = *engine, paths = std::move(paths), reader = std::move(reader)]() mutable {
    std::thread(track_details_thread, std::move(engine), std::move(paths), std::move(reader))
        .detach();
  };
}

Result<audio::ExpandedPaths> expand_paths(shell::App& app, const std::vector<std::string>& paths) {
  PathTracks found = tracks_from_paths(paths);
  // With at least one track found, playlist errors are dropped; otherwise the first one explains
  // the failure.
  if (found.tracks.empty()) return fail(found.errors.empty() ? NO_MUSIC : found.errors.front());
  audio::ExpandedPaths out;
  // Must come before the move below, as it fills in found.tracks in place.
  out.handed = complete_track_details(app, found.tracks);
  out.tracks = std::move(found.tracks);
  return out;
}

}  // namespace vd::library
