/*
 * Brings the track database in line with the disk. scan_library walks the requested paths,
 * compares what it found with the stored stamps, deletes vanished tracks and hands new or changed
 * files to run_scan_workers. There, worker threads read tags and pass tracks through a bounded
 * channel to the calling thread, which alone writes to the database. The walk functions share one
 * WalkResult, whose failed list matters most: whatever lies under a path that could not be read
 * keeps its stored rows. A file is re-read when its mtime or size differs from the stored value.
 */
#include "library/scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/channel.h"
#include "library/paths.h"
#include "library/texts.h"

namespace vd::library {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string note(std::string_view path, std::string_view text) {
  std::string out = path_text(path);
  out += ": ";
  out += text;
  return out;
}

// Avoids a double slash at the root: "/" and "a" give "/a", while "/Music" and "a" give
// "/Music/a".
std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::int64_t mtime_ms(const struct stat& st) {
  // Times before 1970 become 0. Otherwise nanoseconds are cut to whole milliseconds: 12 s and
  // 345,678,901 ns give 12345. Stored stamps are compared for equality with this value, so a
  // change in rounding would make files look changed.
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Opens the folder and reads entries until one that is not "." or "..".
// nullopt: listing failed (error in `error`); false: empty; true: has an entry.
std::optional<bool> has_first_entry(const std::string& folder, int& error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = errno;
    return std::nullopt;
  }
  bool found = false;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) {
        // Saved before closedir, which may overwrite errno.
        error = errno;
        closedir(dir);
        return std::nullopt;
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

// The folder's entries as paths, skipped names left out; a listing failure is noted.
std::vector<std::string> list_dir(const std::string& folder, WalkResult& result) {
  std::vector<std::string> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    result.notes.push_back(note(folder, errno_text(errno)));
    result.failed.push_back(folder);
    return entries;
  }
  for (;;) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) {
      if (errno != 0) {
        result.notes.push_back(note(folder, errno_text(errno)));
        // Marks the folder as failed but keeps the entries read so far: they are still walked, and
        // stored tracks under the folder are not taken for vanished.
        result.failed.push_back(folder);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Runs before the entry's type is known, so it drops files as well as folders by name.
    if (is_skipped_dir_name(e->d_name)) continue;
    entries.push_back(join(folder, e->d_name));
  }
  closedir(dir);
  return entries;
}

// Recurses through walk_folder. list_dir has closed its directory by the time the entries are
// walked, so the depth of the tree does not add open directory handles.
void walk_dir(const std::string& folder, WalkResult& result) {
  for (const auto& entry : list_dir(folder, result)) walk_folder(entry, result);
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// walk_folder with a folder's entries walked on up to `threads` threads at once; the same
// result in the same order.
void walk_folder_on(const std::string& path, WalkResult& result, std::size_t threads) {
  struct stat st {};
  // Anything but a readable folder goes to walk_folder, which repeats the lstat and records the
  // error or the file itself.
  if (threads < 2 || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    walk_folder(path, result);
    return;
  }
  const auto entries = list_dir(path, result);
  // One result per entry, sized before the threads start. Each index is claimed by one thread, so
  // the parts need no lock, and joining them in entry order gives the sequential order whichever
  // thread finishes first.
  std::vector<WalkResult> parts(entries.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < entries.size();)
      walk_folder(entries[i], parts[i]);
  };
  std::vector<std::thread> pool;
  // The calling thread works too, so the loop starts at 1: with 8 threads allowed and 3 entries, 2
  // are started. Only this top level is shared out; each entry's subtree is walked by a single
  // thread.
  for (std::size_t t = 1; t < std::min(threads, entries.size()); ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  for (auto& part : parts) {
    append(result.files, part.files);
    append(result.playlists, part.playlists);
    append(result.failed, part.failed);
    append(result.notes, part.notes);
  }
}

void add_file(const std::string& path, const struct stat& st, WalkResult& result) {
  if (is_audio_file(path)) {
    // An audio file with a name that is not valid UTF-8 is noted and left out; a playlist with
    // such a name is left out without a note.
    if (!is_valid_utf8(path)) {
      result.notes.push_back(note(path, NOTE_UNREADABLE_FILE_NAME));
      return;
    }
    result.files.push_back({path, mtime_ms(st), static_cast<std::uint64_t>(st.st_size)});
    return;
  }
  if (is_playlist_file(path)) {
    if (is_valid_utf8(path)) result.playlists.push_back(path);
    return;
  }
  // Only these three extensions earn a note; other files, such as cover images, are passed over
  // silently.
  auto ext = lowercase_extension(path);
  if (ext == "m4p") result.notes.push_back(note(path, NOTE_COPY_PROTECTED));
  if (ext == "wma" || ext == "ape") result.notes.push_back(note(path, NOTE_NOT_SUPPORTED));
}

bool under_any(const std::string& path, const std::vector<std::string>& roots) {
  for (const auto& r : roots) {
    if (is_under(path, r)) return true;
  }
  return false;
}

// The components of `path` below `folder` (both already known to match).
bool has_skipped_component_below(std::string_view path, std::string_view folder) {
  // Only the part below the library folder is checked, so a folder whose own name would be skipped
  // can still be scanned. The min guards substr, which throws when the start lies past the end of
  // the path.
  auto rest = path.substr(std::min(folder.size(), path.size()));
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '/') ++i;
    auto j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    auto part = rest.substr(i, j - i);
    if (!part.empty() && part != "." && part != ".." && is_skipped_dir_name(part)) return true;
    i = j;
  }
  return false;
}

// An explicit count is used as given, without the cap. Otherwise 16 processors give 8 workers, 2
// give 2, and an unknown count gives 4.
std::size_t worker_count(std::size_t asked) {
  if (asked > 0) return asked;
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return SCAN_DEFAULT_WORKERS;
  return std::min<std::size_t>(n, SCAN_MAX_WORKERS);
}

// Reports without regard to PROGRESS_THROTTLE, for the start and end of a reading run. last_bump
// moves only when a bump was passed on, so the interval runs from bump to bump, not from report to
// report.
void report(ScanContext& ctx, std::uint64_t done, std::uint64_t total) {
  auto now = ScanClock::now();
  bool bump = now - ctx.clock.last_bump > VERSION_BUMP_INTERVAL;
  ctx.clock.last_report = now;
  if (ctx.progress) ctx.progress(done, total, bump);
  if (bump) ctx.clock.last_bump = now;
}

// Moves only the TrackFields part of the read. pending_art is dropped here, so a caller that needs
// it must take it out first.
ScannedTrack to_scanned(const ScanFile& file, TrackRead read) {
  ScannedTrack t;
  t.path = file.path;
  t.mtime = file.mtime;
  t.size = file.size;
  static_cast<TrackFields&>(t) = std::move(static_cast<TrackFields&>(read));
  return t;
}

// A track whose art another worker is still encoding.
struct WaitingTrack {
  ScannedTrack track;
  PendingArt art;
};

// Waits for the encode if it is still running. A failed encode costs the track its art, not its
// place in the library.
std::optional<std::string> art_result(const PendingArt& art) {
  try {
    return art.get();
  } catch (...) {
    return std::nullopt;
  }
}

// Moves the waiting tracks whose encode has finished (all of them with `wait`) to `out`.
void take_finished(std::vector<WaitingTrack>& waiting, std::vector<ScannedTrack>& out, bool wait) {
  // Compacts in place: kept is the next free slot. With A busy, B done and C busy, B goes to out,
  // C moves to slot 1, and the erase drops slot 2.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    auto& w = waiting[i];
    if (!wait && w.art.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      // Never onto itself: a long path moved onto itself comes out empty.
      if (kept != i) waiting[kept] = std::move(w);
      ++kept;
      continue;
    }
    w.track.art = art_result(w.art);
    out.push_back(std::move(w.track));
  }
  waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(kept), waiting.end());
}

// Keeps a reader's exception from leaving the worker thread, which would end the program. A
// missing reader takes the same path to name-only tags.
TrackRead read_guarded(const ScanContext& ctx, const std::string& path) {
  try {
    if (ctx.reader) return ctx.reader(path, ctx.art_folder);
  } catch (...) {
  }
  return name_only_tags(path);
}

}  // namespace

TrackRead name_only_tags(const std::string& path) {
  std::string name = file_name_text(path);
  auto dot = name.rfind('.');
  // A dot at index 0 is kept, so a name like ".mp3" does not become empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  TrackRead out;
  // "Ana - Song - Live.mp3" gives artist "Ana" and title "Song - Live". If either side is blank,
  // the whole stem becomes the title: "X - .mp3" gives "X -" and no artist.
  auto sep = name.find(" - ");
  if (sep != std::string::npos) {
    auto left = trim(std::string_view(name).substr(0, sep));
    auto right = trim(std::string_view(name).substr(sep + 3));
    if (!left.empty() && !right.empty()) {
      out.artist = std::string(left);
      out.title = std::string(right);
      return out;
    }
  }
  out.title = std::string(trim(name));
  return out;
}

void walk_folder(const std::string& path, WalkResult& result) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    int error = errno;
    // A path that is gone is no failure: it stays out of failed, so the scan may delete its stored
    // tracks. Any other error goes into failed and protects them.
    if (error == ENOENT || error == ENOTDIR) return;
    result.notes.push_back(note(path, errno_text(error)));
    result.failed.push_back(path);
    return;
  }
  // Links are not followed, so a link back to a parent folder cannot make the walk loop.
  if (S_ISLNK(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) {
    walk_dir(path, result);
    return;
  }
  // FIFOs, sockets and devices are never opened.
  if (S_ISREG(st.st_mode)) add_file(path, st, result);
}

// Blocks until all workers have ended; they hold references to locals and arguments here, so every
// way out after they start must pass the join. Batches written before a failure are not undone by
// this function.
Status run_scan_workers(const std::vector<ScanFile>& files, Db& db, ScanContext& ctx) {
  const std::size_t n = worker_count(ctx.workers);
  // Each worker hands its results over a few at a time (or after a short while, for slow files):
  // one lock and one wake-up per handful instead of per file.
  constexpr std::size_t HAND_OVER = 32;
  constexpr auto HAND_OVER_AFTER = std::chrono::milliseconds(100);
  constexpr std::size_t HELD = 4;
  using Channel = BoundedChannel<std::vector<ScannedTrack>>;
  // Capacity counts hand-overs, not tracks: 256 / 32 gives 8 slots. n is the number of senders,
  // each of which must call sender_done once.
  Channel channel(std::max<std::size_t>(SCAN_CHANNEL_SIZE / HAND_OVER, 1), n);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  workers.reserve(n);
  for (std::size_t w = 0; w < n; ++w) {
    workers.emplace_back([&] {
      std::vector<ScannedTrack> mine;
      // Tracks whose cover another worker is encoding go on with the next file, and are handed
      // over once that encode is done.
      std::vector<WaitingTrack> waiting;
      // Hand-overs the channel had no room for (the library thread is writing a batch): the
      // reading goes on, and only with more than HELD of them does the worker wait.
      std::deque<std::vector<ScannedTrack>> held;
      // Sends held hand-overs oldest first; false means the channel was closed. Without wait, a
      // full channel ends the attempt and the front stays queued, so try_send must leave it intact
      // in that case. With five held, the first send blocks, and the remaining four are only
      // tried.
      auto flush = [&](bool wait) {
        while (!held.empty()) {
          if (wait || held.size() > HELD) {
            if (!channel.send(std::move(held.front()))) return false;
          } else {
            auto tried = channel.try_send(held.front());
            if (tried == Channel::Tried::closed) return false;
            if (tried == Channel::Tried::full) return true;
          }
          held.pop_front();
        }
        return true;
      };
      auto since = ScanClock::now();
      bool open = true;
      for (;;) {
        std::size_t i = next.fetch_add(1);
        if (i >= files.size()) break;
        TrackRead read = read_guarded(ctx, files[i].path);
        if (read.pending_art.valid()) {
          // Taken out before to_scanned, which would drop it.
          PendingArt art = std::move(read.pending_art);
          waiting.push_back({to_scanned(files[i], std::move(read)), std::move(art)});
        } else {
          mine.push_back(to_scanned(files[i], std::move(read)));
        }
        // The quick way round: with nothing held, fewer than 32 tracks and less than 100 ms gone,
        // no future is polled and the channel is not touched.
        if (held.empty() && mine.size() + waiting.size() < HAND_OVER &&
            ScanClock::now() - since < HAND_OVER_AFTER) {
          continue;
        }
        take_finished(waiting, mine, false);
        // Checked again because held hand-overs also lead here; then a small, young group stays
        // and only the flush is retried. Tracks still waiting for art count towards the 32 but do
        // not go out yet.
        if (mine.size() + waiting.size() >= HAND_OVER ||
            ScanClock::now() - since >= HAND_OVER_AFTER) {
          if (!mine.empty()) held.push_back(std::exchange(mine, {}));
          since = ScanClock::now();
        }
        open = flush(false);
        if (!open) break;
      }
      if (open) {
        // After the last file, waits for each outstanding encode and then for room in the channel,
        // so that no track is lost. Skipped once the channel is closed.
        take_finished(waiting, mine, true);
        if (!mine.empty()) held.push_back(std::move(mine));
        flush(true);
      }
      // Must also run after a closed channel, as each sender signs off once.
      channel.sender_done();
    });
  }
  Status result;
  std::vector<ScannedTrack> batch;
  batch.reserve(SCAN_BATCH_SIZE);
  std::uint64_t received = 0;
  const std::uint64_t total = files.size();
  while (result.ok()) {
    auto tracks = channel.receive();
    if (!tracks) break;
    for (auto& track : *tracks) {
      batch.push_back(std::move(track));
      // 1200 tracks are written as 500, 500 and, after the loop, 200.
      if (batch.size() == SCAN_BATCH_SIZE) {
        result = db::upsert_tracks(db, batch);
        batch.clear();
        if (!result.ok()) break;
      }
      ++received;
      // Looks at the clock only on every 20th track. Of 50 tracks, 20 and 40 can report; the final
      // 50 is reported by scan_library. When the total is a multiple of 20, the last one passes
      // the throttle.
      if (received % SCAN_PROGRESS_EVERY != 0) continue;
      auto now = ScanClock::now();
      bool bump = now - ctx.clock.last_bump > VERSION_BUMP_INTERVAL;
      if (received != total && !bump && now - ctx.clock.last_report <= PROGRESS_THROTTLE) continue;
      ctx.clock.last_report = now;
      if (ctx.progress) ctx.progress(received, total, bump);
      if (bump) ctx.clock.last_bump = now;
    }
  }
  // Must come before the join: with nobody receiving any more, a worker waiting for room in the
  // channel would not end.
  if (!result.ok()) channel.close();
  for (auto& t : workers) t.join();
  if (result.ok() && !batch.empty()) result = db::upsert_tracks(db, batch);
  return result;
}

Result<ScanOutcome> scan_library(Db& db, const std::vector<std::string>& paths,
                                 const std::vector<std::string>& folders, ScanContext& ctx) {
  auto stamps = db::track_stamps(db);
  if (!stamps.ok()) return std::move(stamps).take_error();

  WalkResult walk;
  std::vector<std::string> roots;
  for (const auto& path : paths) {
    const std::string* folder = nullptr;
    for (const auto& f : folders) {
      if (is_under(path, f)) {
        folder = &f;
        break;
      }
    }
    if (!folder) continue;
    // A request inside a skipped folder, such as a package's contents, must not bring in what a
    // walk from the library folder would leave out.
    if (has_skipped_component_below(path, *folder)) continue;
    int error = 0;
    auto listed = has_first_entry(*folder, error);
    if (!listed) {
      walk.notes.push_back(path_text(*folder) + ": " + std::string(NOTE_FOLDER_NOT_AVAILABLE) +
                           " (" + errno_text(error) + ")");
      // The path is not added to roots, so an unavailable folder loses neither tracks nor
      // playlists.
      continue;
    }
    if (!*listed) {
      // An unmounted drive can leave an empty folder behind. If tracks are stored under it, it is
      // treated as unavailable; an empty folder without stored tracks is walked as usual.
      bool stored = false;
      for (const auto& [p, stamp] : *stamps) {
        if (is_under(p, *folder)) {
          stored = true;
          break;
        }
      }
      if (stored) {
        walk.notes.push_back(note(*folder, NOTE_FOLDER_EMPTY));
        continue;
      }
    }
    walk_folder_on(path, walk, worker_count(ctx.workers));
    roots.push_back(path);
  }

  std::unordered_set<std::string> found;
  std::vector<ScanFile> files;
  for (auto& f : walk.files) {
    // Requested paths may overlap, for example /Music and /Music/Rock; the first sighting of a
    // file wins.
    if (found.insert(f.path).second) files.push_back(std::move(f));
  }

  std::vector<std::string> vanished;
  for (const auto& [p, stamp] : *stamps) {
    // All three tests are needed. With /Music walked and /Music/Rock failed, a missing
    // /Music/a.mp3 is deleted, but /Music/Rock/b.mp3 stays, and so does anything outside the
    // roots.
    if (!found.count(p) && under_any(p, roots) && !under_any(p, walk.failed)) vanished.push_back(p);
  }

  ScanOutcome outcome;
  auto stored_lists = db::found_playlists(db);
  if (!stored_lists.ok()) return std::move(stored_lists).take_error();
  std::set<std::string> lists(walk.playlists.begin(), walk.playlists.end());
  for (const auto& p : *stored_lists) {
    // The stored set is replaced as a whole, so lists this scan could not judge are carried over.
    if (!under_any(p, roots) || under_any(p, walk.failed)) lists.insert(p);
  }
  if (lists != *stored_lists) {
    auto status = db::replace_found_playlists(db, lists);
    if (!status.ok()) return std::move(status).take_error();
    outcome.found_playlists_changed = true;
  }

  if (!vanished.empty()) {
    auto status = db::delete_tracks(db, vanished);
    if (!status.ok()) return std::move(status).take_error();
  }

  std::vector<ScanFile> to_read;
  for (auto& f : files) {
    auto it = stamps->find(f.path);
    // Tests for equality, not for newer, so a file restored with an older mtime is read again too.
    if (it != stamps->end() && it->second.mtime == f.mtime &&
        it->second.size == static_cast<std::int64_t>(f.size)) {
      continue;
    }
    to_read.push_back(std::move(f));
  }
  if (!to_read.empty()) {
    report(ctx, 0, to_read.size());
    auto status = run_scan_workers(to_read, db, ctx);
    if (!status.ok()) return std::move(status).take_error();
    report(ctx, to_read.size(), to_read.size());
  }

  outcome.notes = std::move(walk.notes);
  // Counts files handed to the workers, including those that ended up with name-only tags.
  outcome.read = to_read.size();
  outcome.deleted = vanished.size();
  return outcome;
}

}  // namespace vd::library
