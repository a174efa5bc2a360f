#pragma once
// The library status pushed to every window with the "library" event, and the part of the
// library shared between the handle, the library thread and the scanner.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.h"

namespace vd::library {

struct LibraryFolder {
  std::string path;
  bool online = false;
};

struct LibraryStatus {
  bool scanning = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::vector<LibraryFolder> folders;
  std::vector<std::string> notes;
  std::string error;
  std::uint64_t version = 0;
  std::uint64_t lists = 0;
};

// Keys scanning, done, total, folders, notes, error, version, lists.
ojson to_json(const LibraryStatus& status);

// Called with a copy of the status after every change, never under the status lock.
using LibraryNotifier = std::function<void(const LibraryStatus&)>;

class LibraryShared {
public:
  LibraryShared(std::filesystem::path data_folder, LibraryNotifier notifier)
      : data_folder_(std::move(data_folder)), notifier_(std::move(notifier)) {}

  const std::filesystem::path& data_folder() const { return data_folder_; }

  // Any thread; takes the status lock for the copy.
  LibraryStatus status() const;
  // Library thread (scan progress): scanning = done < total; bump grows version when done > 0.
  void set_progress(std::uint64_t done, std::uint64_t total, bool bump);
  void set_error(std::string text);
  // Any thread, after saved playlists, found playlists, presets or favorites changed.
  void lists_changed();
  // Library thread: version grows by one.
  void bump_version();
  // Library thread: runs `change` under the status lock, then notifies once.
  void update(const std::function<void(LibraryStatus&)>& change);

private:
  void notify(LibraryStatus copy) const;

  std::filesystem::path data_folder_;
  LibraryNotifier notifier_;
  mutable std::mutex mutex_;
  LibraryStatus status_;
};

}  // namespace vd::library
