#pragma once
// The library handle: the sender of the library request channel and the shared status. The
// library thread (started by create, detached) owns the read-write connection and handles the
// requests one at a time in arrival order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/lists.h"
#include "library/presets.h"
#include "library/requests.h"
#include "library/scanner.h"
#include "library/status.h"
#include "library/tracks_db.h"
#include "library/watcher.h"
#include "playlist/track.h"

namespace vd::shell {
class App;
}

namespace vd::library {

struct LibraryOptions {
  TrackReader reader;  // empty: read_track_and_art
  WatchOptions watch;
  std::size_t scan_workers = 0;
};

class Library {
public:
  // Starts the library thread and returns at once; no file or database work here.
  static std::shared_ptr<Library> create(std::filesystem::path data_folder,
                                         LibraryNotifier notifier, LibraryOptions options = {});

  // Any thread; a copy taken under the status lock.
  LibraryStatus status() const { return shared_->status(); }
  // Any thread; never waits. False when the library thread has ended.
  bool send(LibraryRequest request) const { return channel_->send(std::move(request)); }

  const std::shared_ptr<LibraryShared>& shared() const { return shared_; }
  const std::filesystem::path& data_folder() const { return shared_->data_folder(); }
  std::filesystem::path db_path() const;

  // Each opens its own read-only connection; any thread.
  Result<std::vector<LibraryTrack>> tracks() const;
  // The visible tracks one at a time, without holding them all.
  Status each_track(const std::function<void(const LibraryTrack&)>& row) const;
  Result<std::vector<std::string>> track_path(const std::vector<std::int64_t>& ids) const;
  // Queue entries of the ids that exist (stored path, title, artist, duration), in order.
  Result<std::vector<playlist::Track>> tracks_by_ids(const std::vector<std::int64_t>& ids) const;

  // File entries that are library tracks take the library's title, artist and duration.
  Status lookup_tags(std::vector<playlist::Track>& entries) const;

  // Saved playlists and presets (library_store.cpp). Each opens its own connection and closes
  // it before returning; any thread. A write that succeeded raises `lists` and notifies.
  Result<ListsResult> lists() const;
  // The saved playlist's entries with `missing` set; no entries for an id of no saved playlist.
  Result<std::vector<playlist::Track>> list_items(std::int64_t id) const;
  Status add_to_list(std::optional<std::int64_t> id, const std::string& name,
                     const std::vector<playlist::Track>& entries) const;
  Status save_queue_as_list(const std::string& name,
                            const std::vector<playlist::Track>& entries) const;
  Status remove_list_entries(std::int64_t id, const std::vector<std::size_t>& positions) const;
  Status rename_list(std::int64_t id, const std::string& name) const;
  Status delete_list(std::int64_t id) const;

  Result<std::vector<Preset>> presets() const;
  Status save_preset(const Preset& preset) const;
  // The name as given; the column's collation matches it ignoring ASCII case.
  Status delete_preset(const std::string& name) const;
  // Stores each preset in order, one statement each (a built-in name gains " (imported)"; gains
  // are made finite and clamped). The first failure ends it; earlier presets stay stored and
  // nothing is notified. Answers the number of presets given.
  Result<std::size_t> import_presets(const std::vector<Preset>& presets,
                                     const std::vector<Preset>& builtins) const;

  // Tests: closes the channel; the thread ends after the request in hand. wait_stopped polls
  // until it has ended or the time-out passed.
  void stop();
  bool wait_stopped(std::chrono::milliseconds timeout) const;
  // Tests: how many requests the thread has finished (closing notify included).
  std::uint64_t requests_handled() const;

  struct Running;

private:
  Library() = default;
  RequestSender channel_;
  std::shared_ptr<LibraryShared> shared_;
  std::shared_ptr<Running> running_;
};

// The notifier start-up hands to Library::create: emits "library" with the status's JSON.
LibraryNotifier notify_library_changed(shell::App& app);

}  // namespace vd::library
