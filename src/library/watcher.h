#pragma once
// The folder watcher: inotify over every library folder and its sub-folders (new and moved
// folders followed, links not), relevant paths gathered into batches and sent to the library
// thread as FilesChanged. A batch goes 800 ms after its last path, or with the first path that
// arrives more than 5 s after the batch began. Lost events are answered with every folder.
//
// Threads: the notification thread (owned, joined on destruction) and the debounce thread
// (detached; ends when the watcher is dropped, dropping an unsent batch).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "library/requests.h"

namespace vd::library {

struct WatchTimes {
  std::chrono::milliseconds quiet{800};
  std::chrono::milliseconds max_batch{5000};
};

class FolderWatcher {
public:
  virtual ~FolderWatcher() = default;
};

// Library thread. Nothing when inotify cannot be started (one line on stderr). Folders that
// do not exist are not watched; a folder that cannot be watched gives one line on stderr.
std::unique_ptr<FolderWatcher> start_folder_watcher(const std::vector<std::string>& folders,
                                                    RequestSender sender, WatchTimes times = {});

// Whether a changed path may matter to the library (audio, playlist, a folder, or gone).
bool is_watch_relevant(const std::string& path);

}  // namespace vd::library
