/*
 * Turns inotify events into batches of changed paths for the library. The notification thread maps
 * each event's watch descriptor to a folder through dirs_, follows folders that appear or move,
 * and puts relevant paths into a PathChannel. The debounce thread drains that channel into a set
 * and sends it as FilesChanged. start_folder_watcher adds the first watches on the calling thread
 * before the notification thread starts, so dirs_ needs no lock. The channel is shared so that the
 * detached debounce thread can outlive the watcher, whose destructor closes it.
 */
#include "library/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "library/paths.h"
#include "library/texts.h"

namespace vd::library {
namespace {

// The last two flags steer the add call rather than select events: IN_ONLYDIR refuses anything but
// a directory and IN_DONT_FOLLOW does not follow a link. They still hold if a path is replaced
// between the check in watch_tree and the call.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string watch_error_text(int error) {
  // inotify's answer when the per-user watch limit is reached.
  if (error == ENOSPC)
    return "the limit of inotify watches is reached (fs.inotify.max_user_watches)";
  return errno_text(error);
}

// The first place where a folder's tree stopped being watched.
struct WatchFailure {
  std::string path;
  std::string error;
};

// Unbounded path channel from the notification thread to the debounce thread.
class PathChannel {
public:
  using Clock = std::chrono::steady_clock;
  enum class Got { path, timeout, closed };

  // Returns false once the channel is closed, and the path is then dropped.
  bool send(std::string path) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(path));
    ready_.notify_one();
    return true;
  }
  Got receive(std::string& out, std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    // The predicate also covers spurious wakeups and a path queued before the wait began.
    auto has = [&] { return closed_ || !items_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has)) return Got::timeout;
    } else {
      ready_.wait(lock, has);
    }
    // Closing wins over queued paths: whatever is still in items_ is not delivered.
    if (closed_) return Got::closed;
    out = std::move(items_.front());
    items_.pop_front();
    return Got::path;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> items_;
  bool closed_ = false;
};

void debounce_loop(std::shared_ptr<PathChannel> paths, RequestSender sender, WatchOptions times) {
  using Clock = PathChannel::Clock;
  std::string path;
  for (;;) {
    // While idle there is no deadline, so the thread sleeps until a path comes or the channel
    // closes.
    if (paths->receive(path, std::nullopt) != PathChannel::Got::path) return;
    // A set, because one file being written raises many events for the same path.
    std::set<std::string> batch{path};
    const auto start = Clock::now();
    for (;;) {
      // The quiet time restarts with each path. With the default 800 ms, paths at 0, 700 and 1400
      // ms form one batch that is sent at about 2200 ms.
      auto got = paths->receive(path, Clock::now() + times.quiet);
      if (got == PathChannel::Got::closed) return;
      if (got == PathChannel::Got::timeout) break;
      batch.insert(path);
      // Keeps a steady stream of events from holding a batch back forever. Age is checked only
      // when a path arrives, and that path is still part of the batch.
      if (Clock::now() - start > times.max_batch) break;
    }
    (void)sender->send(FilesChanged{{batch.begin(), batch.end()}});
  }
}

class InotifyWatcher final : public FolderWatcher {
public:
  InotifyWatcher(int fd, std::vector<std::string> folders, std::shared_ptr<PathChannel> paths,
                 WatchOptions::AddWatch add_watch)
      : fd_(fd),
        folders_(std::move(folders)),
        paths_(std::move(paths)),
        add_watch_(std::move(add_watch)) {
    // This descriptor exists only to wake the poll in run. It stays -1 if it cannot be made, which
    // is why later uses test it.
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~InotifyWatcher() override {
    std::uint64_t one = 1;
    // An eventfd takes an eight-byte integer, and a value above zero makes it readable, which ends
    // the poll.
    if (stop_fd_ >= 0) (void)!write(stop_fd_, &one, sizeof one);
    // The join comes before the descriptors are closed, because run still polls and reads them.
    // Closing the channel afterwards lets debounce_loop return.
    if (thread_.joinable()) thread_.join();
    paths_->close();
    close(fd_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  // Must run before start(), since it fills dirs_ on the calling thread.
  void watch_roots() {
    for (const auto& folder : folders_) {
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) continue;
      std::optional<WatchFailure> failed;
      watch_tree(folder, failed);
      if (!failed) continue;
      std::string line(CANNOT_WATCH_PREFIX);
      line += path_text(folder) + ": ";
      // The sub-folder is named only when the failure lies below the library folder itself.
      if (failed->path != folder) line += "sub-folder " + path_text(failed->path) + ": ";
      line += failed->error;
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  void start() {
    thread_ = std::thread([this] { run(); });
  }

private:
  // Watches `folder` and the folders below it; the first failure goes to `failed` when it is
  // still empty, and the walk goes on.
  void watch_tree(const std::string& folder, std::optional<WatchFailure>& failed) {
    int wd =
        add_watch_ ? add_watch_(fd_, folder, kMask) : inotify_add_watch(fd_, folder.c_str(), kMask);
    // errno is read straight after the call, before anything else can change it. A folder that
    // cannot be watched is not searched either.
    if (wd < 0) {
      if (!failed) failed = WatchFailure{folder, watch_error_text(errno)};
      return;
    }
    // The watch is in place before the folder is listed, so an entry created meanwhile shows up in
    // the listing or as an event. In the opposite order it could be missed.
    dirs_[wd] = folder;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // A separate error code, so that an entry whose type cannot be read is passed over without
      // ending the walk.
      std::error_code ec2;
      if (it->is_directory(ec2) && !it->is_symlink(ec2)) {
        auto name = it->path().filename().string();
        if (!is_skipped_dir_name(name)) watch_tree(it->path().string(), failed);
      }
    }
    if (ec && !failed) failed = WatchFailure{folder, ec.message()};
  }

  // A watch follows the directory itself, not its name, so after a move its events would still be
  // reported under the old path. Removing a watch also queues IN_IGNORED, which handle drops
  // because the entry is already gone.
  void forget_tree(const std::string& folder) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (is_under(it->second, folder)) {
        inotify_rm_watch(fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool send_all_folders() {
    for (const auto& f : folders_) {
      if (!paths_->send(f)) return false;
    }
    return true;
  }

  void handle(const inotify_event& e) {
    // Tested before the lookup because an overflow event carries no valid watch descriptor. Which
    // events were lost is unknown, so every library folder is sent.
    if (e.mask & IN_Q_OVERFLOW) {
      send_all_folders();
      return;
    }
    auto dir = dirs_.find(e.wd);
    if (dir == dirs_.end()) return;
    // The kernel has already removed this watch, so only the map entry is left to erase.
    if (e.mask & IN_IGNORED) {
      dirs_.erase(dir);
      return;
    }
    std::string path = dir->second;
    // The name is padded with zero bytes up to e.len, so it is read as a C string: "a.mp3" under
    // /music gives /music/a.mp3. An event about the watched folder itself has no name and keeps
    // the folder's path.
    if (e.len > 0 && e.name[0] != '\0') path += "/" + std::string(e.name);
    if (e.mask & IN_ISDIR) {
      if (e.mask & IN_MOVED_FROM) forget_tree(path);
      std::optional<WatchFailure> failed;
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path, failed);
    }
    if (is_watch_relevant(path)) (void)paths_->send(path);
  }

  void run() {
    // The alignment lets the bytes be read in place as inotify_event records.
    alignas(inotify_event) char buffer[16384];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      // Without a stop descriptor only the first entry is polled, and fds[1].revents keeps its
      // initial 0.
      int n = poll(fds, stop_fd_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        send_all_folders();
        return;
      }
      // Stopping comes before reading, so events still waiting are left unread.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The thread ends here and reports no later change, so it sends every folder as its last
        // message.
        send_all_folders();
        return;
      }
      for (char* p = buffer; p < buffer + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        handle(*e);
        // Records vary in length: a fixed header followed by e->len bytes of name.
        p += sizeof(inotify_event) + e->len;
      }
    }
  }

  int fd_;
  int stop_fd_ = -1;
  std::vector<std::string> folders_;
  std::shared_ptr<PathChannel> paths_;
  WatchOptions::AddWatch add_watch_;
  std::unordered_map<int, std::string> dirs_;  // notification thread only, after start()
  std::thread thread_;
};

}  // namespace

bool is_watch_relevant(const std::string& path) {
  if (is_audio_file(path) || is_playlist_file(path)) return true;
  struct stat st {};
  // A path that is gone can no longer be told to have been a file or a folder, so it counts as
  // relevant.
  if (stat(path.c_str(), &st) != 0) return true;
  return S_ISDIR(st.st_mode);
}

std::unique_ptr<FolderWatcher> start_folder_watcher(const std::vector<std::string>& folders,
                                                    RequestSender sender, WatchOptions options) {
  auto paths = std::make_shared<PathChannel>();
  std::unique_ptr<InotifyWatcher> watcher;
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "%s%s\n", std::string(WATCH_ERROR_PREFIX).c_str(),
                 errno_text(errno).c_str());
    // With the channel closed beforehand, the debounce thread started below returns at once, and
    // the caller gets a null pointer.
    paths->close();
  } else {
    watcher = std::make_unique<InotifyWatcher>(fd, folders, paths, options.add_watch);
    watcher->watch_roots();
    watcher->start();
  }
  std::thread(debounce_loop, paths, std::move(sender), std::move(options)).detach();
  return watcher;
}

}  // namespace vd::library
