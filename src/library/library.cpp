/*
 * Runs the library on one detached thread that owns the read-write connection and takes requests
 * from a channel one at a time. Handlers change the database, scan folders and publish the outcome
 * in the shared status. The folder watcher is given the same channel, so changes on disk are
 * handled in turn with the commands. Queries don't pass through that thread: each opens a
 * read-only connection of its own.
 */
#include "library/library.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <variant>

#include "library/db.h"
#include "library/paths.h"
#include "library/playlists_db.h"
#include "library/texts.h"
#include "library/track_reader.h"
#include "shell/app.h"

namespace vd::library {

// Shared by the Library and its thread, so it stays valid whichever goes first. Atomic because one
// side writes while the other reads.
struct Library::Running {
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> handled{0};
};

namespace {

using Clock = std::chrono::steady_clock;

// stat follows links, so a link to a folder counts; a missing path answers false.
bool is_folder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Lives entirely on the library thread, the one thread that may use `db_`.
class Worker {
public:
  Worker(Db db, RequestSender channel, std::shared_ptr<LibraryShared> shared,
         LibraryOptions options, std::shared_ptr<Library::Running> running)
      : running_(std::move(running)),
        db_(std::move(db)),
        channel_(std::move(channel)),
        shared_(std::move(shared)),
        options_(std::move(options)),
        last_change_(Clock::now()) {
    // An empty reader stands for the usual one, which reads tags and art from the file.
    if (!options_.reader) options_.reader = read_track_and_art;
  }

  void loop() {
    while (auto request = channel_->receive()) {
      // The request's type picks the handle() overload, so a new kind of request won't compile
      // until it has one.
      Status result = std::visit([&](auto& r) { return handle(r); }, *request);
      std::string error = result.ok() ? std::string() : result.error();
      // Written after each request, so a success clears the error of the one before.
      shared_->update([&](LibraryStatus& s) {
        s.scanning = false;
        s.error = std::move(error);
      });
      // Raised after the status update: whoever sees the new count also sees that request's
      // outcome. Failed requests count too.
      ++running_->handled;
    }
    watcher_.reset();
  }

private:
  // Called when the set of songs may have changed. The time noted here goes into the clock of the
  // next scan.
  void library_changed() {
    last_change_ = Clock::now();
    shared_->bump_version();
  }

  Status restart_folder_watcher() {
    auto folders = db::folders(db_);
    if (!folders.ok()) return std::move(folders).take_error();
    // A folder that is gone for now, such as one on an unplugged drive, stays listed with its flag
    // false.
    shared_->update([&](LibraryStatus& s) {
      s.folders.clear();
      for (const auto& f : *folders) s.folders.push_back({f, is_folder(f)});
    });
    // The old watcher goes first; assigning alone would start the new one while the old still ran,
    // and a change could be reported twice.
    watcher_.reset();
    watcher_ = start_folder_watcher(*folders, channel_, options_.watch);
    return {};
  }

  Status scan_paths(const std::vector<std::string>& paths) {
    auto folders = db::folders(db_);
    if (!folders.ok()) return std::move(folders).take_error();
    ScanContext ctx;
    ctx.art_folder = shared_->data_folder() / ART_FOLDER_NAME;
    ctx.clock = {last_change_, Clock::now()};
    ctx.progress = [this](std::uint64_t done, std::uint64_t total, bool bump) {
      shared_->set_progress(done, total, bump);
    };
    ctx.reader = options_.reader;
    ctx.workers = options_.scan_workers;
    auto outcome = scan_library(db_, paths, *folders, ctx);
    if (!outcome.ok()) return std::move(outcome).take_error();
    // Notes add up over scans until a Rescan clears them. A text already present isn't added
    // again, and the list stops at MAX_NOTES.
    if (!outcome->notes.empty()) {
      shared_->update([&](LibraryStatus& s) {
        for (auto& n : outcome->notes) {
          if (s.notes.size() >= MAX_NOTES) break;
          if (std::find(s.notes.begin(), s.notes.end(), n) == s.notes.end()) s.notes.push_back(n);
        }
      });
    }
    if (outcome->found_playlists_changed) shared_->lists_changed();
    // A scan that read and deleted nothing leaves the version alone, so unchanged songs aren't
    // announced as new.
    if (outcome->read + outcome->deleted != 0) library_changed();
    return {};
  }

  Status handle(AddFolders& r) {
    std::vector<std::string> added;
    for (const auto& path : r.paths) {
      char resolved[PATH_MAX];
      // Stores the resolved path, so a folder reached through a link or ".." has one spelling in
      // the table. A path that doesn't exist ends the request with an error.
      if (!realpath(path.c_str(), resolved)) {
        return fail(path + ": " + std::generic_category().message(errno));
      }
      std::string canonical = resolved;
      // A plain file among the paths is passed over without an error.
      if (!is_folder(canonical)) continue;
      if (!is_valid_utf8(canonical)) return fail(std::string(UNREADABLE_FOLDER_NAME));
      auto stmt = db_.cached("INSERT OR IGNORE INTO folders (path) VALUES (?)");
      if (!stmt.ok()) return db_error(stmt.error());
      auto status = (*stmt)->bind_all(canonical);
      if (status.ok()) status = (*stmt)->run();
      if (!status.ok()) return db_error(status.error());
      // Listed even when the row was already there, so adding a known folder again scans it again.
      added.push_back(std::move(canonical));
    }
    auto status = restart_folder_watcher();
    if (!status.ok()) return status;
    return scan_paths(added);
  }

  // Nothing is scanned here; songs and lists are both announced as changed.
  Status handle(RemoveFolder& r) {
    auto status = remove_library_folder(db_, r.path);
    if (!status.ok()) return status;
    status = restart_folder_watcher();
    if (!status.ok()) return status;
    shared_->lists_changed();
    library_changed();
    return {};
  }

  Status handle(Rescan&) {
    auto status = restart_folder_watcher();
    if (!status.ok()) return status;
    // Raised before the scan, so a requested rescan is announced even when it finds nothing new.
    library_changed();
    auto folders = db::folders(db_);
    if (!folders.ok()) return std::move(folders).take_error();
    shared_->update([](LibraryStatus& s) { s.notes.clear(); });
    return scan_paths(*folders);
  }

  // Only the database changes, so neither a scan nor a new watcher is needed.
  Status handle(Hide& r) {
    auto status = db::hide_tracks(db_, r.ids);
    if (!status.ok()) return status;
    library_changed();
    return {};
  }

  // Scans just the reported paths; the folder list and the watcher stay as they are.
  Status handle(FilesChanged& r) { return scan_paths(r.paths); }

  std::shared_ptr<Library::Running> running_;
  Db db_;
  RequestSender channel_;
  std::shared_ptr<LibraryShared> shared_;
  LibraryOptions options_;
  Clock::time_point last_change_;
  // Declared last and so destroyed first, while the channel it sends to is still held.
  std::unique_ptr<FolderWatcher> watcher_;
};

void library_thread(RequestSender channel, std::shared_ptr<LibraryShared> shared,
                    LibraryOptions options, std::shared_ptr<Library::Running> running) {
  std::error_code ec;
  std::filesystem::create_directories(shared->data_folder() / ART_FOLDER_NAME, ec);
  // Without the folder or the database the thread ends here. The error stays in the status, and
  // the caller in create() closes the channel.
  if (ec) {
    shared->set_error(ec.message());
    return;
  }
  auto db = open_library_db(library_db_path(shared->data_folder()));
  if (!db.ok()) {
    shared->set_error(db.error());
    return;
  }
  // The first scan at start-up. Commands may have queued requests since create() returned, and
  // those come before it.
  channel->send(Rescan{});
  Worker worker(std::move(*db), channel, shared, std::move(options), std::move(running));
  worker.loop();
}

}  // namespace

std::shared_ptr<Library> Library::create(std::filesystem::path data_folder,
                                         LibraryNotifier notifier, LibraryOptions options) {
  std::shared_ptr<Library> library(new Library());
  library->channel_ = std::make_shared<RequestChannel>();
  library->shared_ = std::make_shared<LibraryShared>(std::move(data_folder), std::move(notifier));
  library->running_ = std::make_shared<Running>();
  // The thread shares the channel, status and flags but not the Library itself, so it never keeps
  // the Library alive. Being detached, it can't be joined; wait_stopped watches `ended` instead.
  std::thread([channel = library->channel_, shared = library->shared_, running = library->running_,
               options = std::move(options)]() mutable {
    library_thread(channel, std::move(shared), std::move(options), running);
    // Later sends fail, as the commands expect once the thread has ended.
    channel->close();
    // Set last, so whoever sees it true knows that the channel is already closed.
    running->ended = true;
  }).detach();
  return library;
}

std::filesystem::path Library::db_path() const { return library_db_path(data_folder()); }

// Opens a connection for this call alone, as the other queries below do, so it needs nothing from
// the library thread; WAL lets it read while that thread writes.
Result<std::vector<LibraryTrack>> Library::tracks() const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::visible_tracks(*db);
}

// `row` runs while the read is under way, so a slow one keeps the connection open longer.
Status Library::each_track(const std::function<void(const LibraryTrack&)>& row) const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::each_visible_track(*db, row);
}

Result<std::vector<std::string>> Library::track_path(const std::vector<std::int64_t>& ids) const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::track_path(*db, ids);
}

Result<std::vector<playlist::Track>> Library::tracks_by_ids(
    const std::vector<std::int64_t>& ids) const {
  auto db = open_library_db_readonly(db_path());
  if (!db.ok()) return std::move(db).take_error();
  return db::track_entry(*db, ids);
}

// Returns without waiting; wait_stopped tells when the thread has ended.
void Library::stop() { channel_->close(); }

bool Library::wait_stopped(std::chrono::milliseconds timeout) const {
  auto deadline = Clock::now() + timeout;
  // The flag is tested before the deadline, so a time-out of 0 still answers true for a thread
  // that has ended.
  while (!running_->ended) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::uint64_t Library::requests_handled() const { return running_->handled; }

// The notifier keeps a reference to the app, which must outlive it. It may run on the library
// thread, where an escaping exception would end the program.
LibraryNotifier notify_library_changed(shell::App& app) {
  return [&app](const LibraryStatus& status) {
    try {
      app.emit("library", to_json(status));
    } catch (...) {
      // A failed emit is dropped without a message.
    }
  };
}

}  // namespace vd::library
