/*
 * Runs one loop per player thread: choose() picks an entry, play() or play_station() feeds it into
 * the ring, and settle() records the outcome that the next choose() reads. Once choose() finds
 * nothing more, end_of_list() lets the ring drain and sends SourceEnded. The bookkeeping from
 * last_id_ on belongs to this one thread; what is shared is reached through ctx_.shared, with
 * separate locks for the state, the station addresses and the outcomes. The generation is checked
 * between steps, and a change ends the loop.
 */
#include "audio/player.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <utility>

#include "audio/doorbell.h"
#include "audio/player_texts.h"
#include "util/text.h"

namespace vd::audio {
namespace {

class Player {
public:
  // The ring takes its rate from ctx_, not from the moved-from ctx; ctx_ is declared before ring_
  // and so is set first. `options` is kept as a reference and must outlive the player.
  Player(PlayerContext ctx, const PlayerOptions& options)
      : ctx_(std::move(ctx)), options_(options), ring_(make_ring_producer(ctx_.rate)) {
    start_seconds_ = ctx_.seconds;
  }

  void run() {
    for (;;) {
      if (!current()) return;
      std::uint64_t id = 0;
      auto item = choose(id);
      if (!item) {
        if (end_of_list()) return;
        continue;
      }
      Status outcome;
      if (std::holds_alternative<playlist::TrackSource::File>(*item)) {
        // play() can succeed without delivering a frame. Comparing the count before and after
        // turns that into a failure, unless a generation change cut the play short.
        const auto before = ring_.writer.frames_pushed();
        outcome = play(id, *item, start_seconds_, std::nullopt);
        if (outcome && current() && ring_.writer.frames_pushed() == before)
          outcome = fail(texts::NO_AUDIO);
      } else {
        outcome = play_station(id, std::get<playlist::TrackSource::Stream>(*item));
      }
      settle(id, *item, outcome);
    }
  }

private:
  bool current() const { return ctx_.shared->generation.load() == ctx_.generation; }

  void log(const std::string& line) const {
    if (options_.services.log)
      options_.services.log(line);
    else
      std::cerr << line << std::endl;
  }

  Status play(std::uint64_t id, const Item& item, double start,
              const std::optional<std::string>& outcome_address) {
    if (options_.play) return options_.play(ctx_, id, item, start, ring_, outcome_address);
    return play_item(ctx_, id, item, start, ring_, outcome_address, options_.services);
  }

  // Sleeps `steps` steps, checking the generation before each. False when it changed.
  bool wait_steps(int steps) const {
    for (int i = 0; i < steps; ++i) {
      if (!current()) return false;
      std::this_thread::sleep_for(options_.step);
    }
    return current();
  }

  void set_notice(const std::string& notice) {
    std::lock_guard lock(ctx_.shared->state_lock);
    // Checked with the lock held, so a player replaced while it waited for the lock leaves the
    // notice alone.
    if (current()) ctx_.shared->state.notice = notice;
  }

  // The first call takes the id the player was started with; later ones step on from the last
  // entry, or stay on it for repeat-one while it is still queued. The source is returned as a
  // copy, because the queue may be edited once the lock is released.
  std::optional<Item> choose(std::uint64_t& id_out) {
    std::lock_guard lock(ctx_.shared->state_lock);
    const playlist::Queue& queue = ctx_.shared->state.queue;
    std::optional<std::uint64_t> id;
    if (!advanced_)
      id = ctx_.id;
    else if (queue.repeat == playlist::Repeat::one && queue.find(last_id_))
      id = last_id_;
    else
      id = queue.step(last_id_, 1);
    // Failures in a row end the list instead of looping forever: with three entries on repeat the
    // third failure reaches the queue's size, and a failed entry is not tried again when it would
    // follow itself.
    if (id && failures_ != 0 &&
        (failures_ >= queue.entries().size() || (advanced_ && *id == last_id_)))
      id.reset();
    if (!id) return std::nullopt;
    const playlist::Track* track = queue.locate(*id);
    if (!track) return std::nullopt;
    if (current()) ctx_.shared->state.started_ids.push_back(*id);
    id_out = *id;
    return std::visit([](const auto& s) { return Item(s); }, track->source);
  }

  // The inner loop reconnects to one address, the outer one moves on to the next. Only an address
  // whose first attempt brings no audio is given up for another; one that has played is retried
  // and then fails the entry.
  Status play_station(std::uint64_t id, const playlist::TrackSource::Stream& entry) {
    std::vector<std::string> tried = {entry.url};
    playlist::TrackSource::Stream item = entry;
    const std::optional<std::string> outcome_address = entry.url;
    for (;;) {
      int n = 0;
      bool first_attempt = true;
      Status attempt;
      for (;;) {
        const auto before = ring_.writer.frames_pushed();
        ring_.stream_complete = false;
        attempt = play(id, item, 0.0, outcome_address);
        if (!current()) return {};
        const bool complete = std::exchange(ring_.stream_complete, false);
        if (ring_.writer.frames_pushed() > before) {
          // An on-demand list that played to its end ends the entry as a file's end does.
          if (attempt && complete) return {};
          // Audio arrived, so the count of tries starts over and earlier drops no longer weigh.
          n = 1;
        } else if (first_attempt) {
          break;  // fail-over
        } else if (++n > MAX_RECONNECTS) {
          return attempt ? Status(fail(texts::STOPPED_SENDING)) : attempt;
        }
        std::string reason = attempt ? std::string(texts::ENDED) : attempt.error();
        log("durav dropped (" + reason + "); reconnecting, try " + std::to_string(n));
        set_notice(texts::RECONNECTING + std::to_string(n) + " of " +
                   std::to_string(MAX_RECONNECTS) + ")");
        // With the default step of 100 ms the three tries wait 1, 2 and 4 seconds (10, 20 and 40
        // steps).
        if (!wait_steps(10 << (n - 1))) return {};
        first_attempt = false;
      }

      const std::string reason = attempt ? std::string(texts::SENT_NO_AUDIO) : attempt.error();
      if (!current()) return fail(reason);
      auto next = next_address(entry.url, tried);
      if (!next) {
        std::lock_guard lock(ctx_.shared->outcomes_lock);
        // Filed under the entry's own address, whichever address was tried last.
        ctx_.shared->outcomes.push_back(StationOutcome{entry.url, reason, std::nullopt});
        return fail(reason);
      }
      log("durav: " + tried.back() + " didn't work (" + reason + "); trying " + *next);
      set_notice(texts::TRYING_ANOTHER);
      tried.push_back(*next);
      item.url = *next;
    }
  }

  // The first further address not tried yet, waiting for the station look-up to add some.
  std::optional<std::string> next_address(const std::string& url,
                                          const std::vector<std::string>& tried) const {
    // At the default step this waits about 8 seconds in all. The lock is released before each
    // sleep so that addresses can be added meanwhile.
    for (int look = 0; look < ADDRESS_LOOKS; ++look) {
      if (!current()) return std::nullopt;
      {
        std::lock_guard lock(ctx_.shared->addresses_lock);
        auto it = ctx_.shared->addresses.find(url);
        if (it == ctx_.shared->addresses.end()) return std::nullopt;
        for (const auto& a : it->second.addresses)
          if (std::find(tried.begin(), tried.end(), a) == tried.end()) return a;
        if (it->second.complete) return std::nullopt;
      }
      std::this_thread::sleep_for(options_.step);
    }
    return std::nullopt;
  }

  void settle(std::uint64_t id, const Item& item, const Status& outcome) {
    if (outcome) {
      failures_ = 0;
      last_failed_ = false;
    } else {
      const auto* file = std::get_if<playlist::TrackSource::File>(&item);
      std::string name = file ? text::lossy_utf8(text::file_name(file->path))
                              : std::get<playlist::TrackSource::Stream>(item).name;
      std::string line = name + ": " + outcome.error();
      log(texts::COULD_NOT_PLAY + line);
      struct stat st {};
      // A failing stat marks the entry missing; a file that is there but did not play only leaves
      // an error. Asked before the lock is taken, so a slow disk does not hold up the shared
      // state.
      const bool unreadable = file && ::stat(file->path.c_str(), &st) != 0;
      {
        std::lock_guard lock(ctx_.shared->state_lock);
        if (current()) {
          auto& state = ctx_.shared->state;
          state.error = line;
          if (unreadable) state.queue.mark_missing(id);
        }
      }
      last_error_ = line;
      last_failed_ = true;
      ++failures_;
    }
    last_id_ = id;
    advanced_ = true;
    // The requested start position applies to the first entry alone.
    start_seconds_ = 0.0;
  }

  // True when the thread is done; false to run another entry cycle.
  bool end_of_list() {
    // Returning false while the ring still holds audio makes run() call choose() again, so an
    // entry added during the drain still plays into the same ring.
    const bool pushed = ring_.writer.frames_pushed() > 0;
    if (pushed) {
      report_source_started(ctx_, ring_);
      if (!ring_.empty()) {
        std::this_thread::sleep_for(options_.drain_poll);
        return false;
      }
    }
    std::optional<std::string> error;
    // An earlier failure is not reported when audio was pushed and the last entry went well.
    if (!pushed || last_failed_) error = last_error_;
    ctx_.sender.send(cmd::SourceEnded{ctx_.generation, std::move(error)});
    return true;
  }

  PlayerContext ctx_;
  const PlayerOptions& options_;
  RingProducer ring_;
  std::uint64_t last_id_ = 0;
  bool advanced_ = false;
  std::size_t failures_ = 0;
  std::optional<std::string> last_error_;
  bool last_failed_ = false;
  double start_seconds_ = 0.0;
};

}  // namespace

void player_loop(PlayerContext ctx, const PlayerOptions& options) {
  Player(std::move(ctx), options).run();
}

PlayerFactory make_player_factory(PlayerOptions options) {
  // Held by the factory and by each thread it starts, since Player keeps only a reference and a
  // detached thread may outlive the factory.
  auto shared = std::make_shared<const PlayerOptions>(std::move(options));
  return [shared](PlayerContext ctx) {
    std::thread([shared, ctx = std::move(ctx)]() mutable {
      name_this_thread("vd-player");
      player_loop(std::move(ctx), *shared);
    }).detach();
  };
}

}  // namespace vd::audio
