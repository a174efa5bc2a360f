/*
 * Turns what the player reports into database records and events. On the caller's thread,
 * durav_outcome_hook takes the station outcomes and a possible new song, packs them into one
 * RadioWrite and posts it. The RadioWriter thread then runs the jobs one at a time, opens the
 * library database for each kind of record and emits the matching event. save_announced_song does
 * not use that queue: it writes through RadioLibrary on the thread that calls it.
 */
#include "durav/hook.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "durav/radio_db.h"
#include "durav/text.h"
#include "durav/texts.h"
#include "library/library.h"
#include "shell/app.h"

namespace vd::durav {
namespace {

// One long-lived thread that runs the radio's writes in the order they were posted. Created on
// first use and never destroyed, so it outlives every caller.
class RadioWriter {
public:
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      // The new thread blocks on mutex_ in run() until this call lets go of it, by which time the
      // job is queued.
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    jobs_.push_back(std::move(job));
    // run() and wait_idle() wait on the same condition variable, so waking a single waiter could
    // pick wait_idle() and leave the job asleep.
    ready_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    // A job leaves the queue before it runs, so an empty queue alone would report idle while the
    // last job is still working.
    ready_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      // Unlocked while the job runs, so post() never waits for database work.
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      ready_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool started_ = false;
};

RadioWriter& writer() {
  static auto* w = new RadioWriter;
  return *w;
}

// If A was asked for and B worked, both lose their dead mark, then A is marked dead again with the
// "another address" reason and stored stations at A move to B. The first statement that fails ends
// the batch.
void handle_outcomes(library::Db& db, const std::vector<audio::StationOutcome>& outcomes) {
  const auto now = unix_now();
  for (const auto& o : outcomes) {
    if (!o.worked) {
      if (!db::mark_station_dead(db, o.url, o.failure, now)) return;
      continue;
    }
    if (!db::clear_station_dead(db, o.url) || !db::clear_station_dead(db, *o.worked)) return;
    if (*o.worked != o.url) {
      if (!db::mark_station_dead(db, o.url, std::string(ANOTHER_ADDRESS_WORKED), now)) return;
      if (!db::update_station_address(db, o.url, *o.worked)) return;
    }
  }
}

}  // namespace

// `last` changes only when a song is returned, so a pause or blank title in between does not make
// the same song new again: A, blank, A gives one song, while A, B, A gives three.
std::optional<HeardSong> new_heard_song(const audio::EngineSnapshot& s, LastHeard& last) {
  if (!s.stream || !s.live) return std::nullopt;
  std::string title = trim_unicode(s.title);
  if (title.empty() || s.status != audio::PlayState::playing) return std::nullopt;
  if (title == last.last_title && *s.stream == last.last_stream) return std::nullopt;
  last.last_title = title;
  last.last_stream = *s.stream;
  return HeardSong{std::move(title), s.source, *s.stream};
}

void write_radio_records(shell::App& app, const RadioWrite& write) {
  auto path = library::library_db_path(write.data_folder);
  if (!write.outcomes.empty()) {
    if (auto db = library::open_library_db(path)) handle_outcomes(*db, write.outcomes);
    app.emit(EVENT_DEAD, nullptr);
  }
  if (write.song) {
    auto db = library::open_library_db(path);
    if (!db) return;
    auto id =
        add_heard_song(*db, write.song->song, write.song->station, write.song->url, unix_now());
    if (id) app.emit(EVENT_HEARD, nullptr);
  }
}

void durav_outcome_hook(shell::App& app, const audio::Engine& engine,
                        const audio::EngineSnapshot& snapshot, LastHeard& last) {
  auto lib = app.states().try_get<library::Library>();
  // Checked before anything is taken or remembered, so a song announced before the library exists
  // still counts as new later.
  if (!lib) return;
  RadioWrite write;
  write.outcomes = engine.take_station_outcomes();
  write.song = new_heard_song(snapshot, last);
  if (write.outcomes.empty() && !write.song) return;
  write.data_folder = lib->data_folder();
  writer().post([&app, write = std::move(write)] { write_radio_records(app, write); });
}

Result<std::string> save_announced_song(const RadioLibrary& library,
                                        const audio::EngineSnapshot& snapshot) {
  std::string title = trim_unicode(snapshot.title);
  if (title.empty() || !snapshot.stream || !snapshot.live) return fail(std::string(NO_SONG_NOW));
  auto done = library.save_song(title, snapshot.source, *snapshot.stream);
  if (!done) return std::move(done).take_error();
  return title;
}

void wait_for_radio_writer() { writer().wait_idle(); }

}  // namespace vd::durav
