#pragma once
// The folder watcher: inotify over every library folder and its sub-folders (new and moved
// folders followed, links not), relevant paths gathered into batches and sent to the library
// thread as FilesChanged. A batch goes 800 ms after its last path, or with the first path that
// arrives more than 5 s after the batch began. Lost events are answered with every folder.
//
// Threads: the notification thread (owned, joined on destruction) and the debounce thread
// (detached; ends when the watcher is dropped, dropping an unsent batch).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/requests.h"

namespace vd::library {

struct WatchOptions {
  std::chrono::milliseconds quiet{800};
  std::chrono::milliseconds max_batch{5000};
  // Stands in for inotify_add_watch (tests make it fail, setting errno); empty: the call itself.
  using AddWatch = std::function<int(int fd, const std::string& path, std::uint32_t mask)>;
  AddWatch add_watch;
};

class FolderWatcher {
public:
  virtual ~FolderWatcher() = default;
};

// Library thread. Nothing when inotify cannot be started (one line on stderr). Folders that
// do not exist are not watched; a folder that cannot be watched, or whose tree is not watched
// whole (a sub-folder that cannot be watched or listed), gives one line on stderr naming the
// first failure.
std::unique_ptr<FolderWatcher> start_folder_watcher(const std::vector<std::string>& folders,
                                                    RequestSender sender,
                                                    WatchOptions options = {});

// Whether a changed path may matter to the library (audio, playlist, a folder, or gone).
bool is_watch_relevant(const std::string& path);

}  // namespace vd::library
