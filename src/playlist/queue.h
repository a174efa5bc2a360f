#pragma once
// The play queue: display order, shuffle order, repeat mode and the removed entries.
// No lock of its own: every method runs under the engine's state lock.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "playlist/queue_index.h"
#include "playlist/track.h"
#include "util/json.h"

namespace vd::playlist {

struct RemovedEntry {
  TrackRef track;
  std::optional<std::uint64_t> next;
};

using IdSet = std::set<std::uint64_t>;

// What a replacement takes out of the queue, to be let go of after the engine's lock: freeing
// a big queue's tracks takes longer than building the new one.
struct DroppedEntries {
  std::vector<QueueEntry> entries;
  std::map<std::uint64_t, RemovedEntry> removed;
};

// Shuffles in place with a per-thread random seed (SipHash-1-3 keyed, xorshift64 steps).
void shuffle_ids(std::vector<std::uint64_t>& ids);

class Queue {
public:
  std::vector<std::uint64_t> order;
  std::map<std::uint64_t, RemovedEntry> removed;
  std::uint64_t next_id = 0;
  std::uint64_t version = 0;
  bool shuffle = false;
  Repeat repeat = Repeat::off;

  // current: the playing entry's id, 0 for none. position: none or >= size appends. The
  // tracks are best made ready (NewTracks) before the engine's lock is taken.
  void insert(NewTracks tracks, std::optional<std::size_t> position, std::uint64_t current);
  DroppedEntries replace(NewTracks tracks, std::size_t start_index);
  void remove(const IdSet& ids);
  void clear(const IdSet& keep);
  void remove_duplicates();
  void move_to(const IdSet& ids, std::size_t position);
  void sort(SortBy by);
  void set_location(std::uint64_t id, const std::string& new_path);
  // Costs in proportion to the batch: the entries are found through the index by path.
  void update_track(const std::map<std::string, TrackUpdate>& details);
  // Marks the entry's file missing; the version rises when the mark is new.
  void mark_missing(std::uint64_t id);
  void reshuffle(std::uint64_t first);
  std::optional<std::uint64_t> step(std::uint64_t from, std::int32_t count) const;

  // Shuffle or repeat changes; both raise the version. Turning shuffle on reshuffles.
  void set_shuffle(bool on, std::uint64_t current);
  void set_repeat(Repeat mode);

  // The entries in display order.
  const std::vector<QueueEntry>& entries() const { return entries_; }
  // The play order (order while shuffle is on, display ids otherwise).
  std::vector<std::uint64_t> play_order() const;
  const QueueEntry* find(std::uint64_t id) const;
  // Entry by id among the entries, then among the removed ones.
  const Track* locate(std::uint64_t id) const;

private:
  void remove_all();

  std::vector<QueueEntry> entries_;
  PathIndex by_path_;
  // Stale after entries shift (an insertion before the end, a removal, a move, a sort) until
  // the next update counts the places again.
  PlaceIndex places_;
};

// Read-outs of entries copied under the engine's state lock (a copy shares the tracks), made
// after it is let go. The tracks in display order, one row each (write_track_row), into `rows`.
void write_queue_tracks(const std::vector<QueueEntry>& entries, JsonArrayParts& rows);
std::vector<Track> queue_to_paths(const std::vector<QueueEntry>& entries);

}  // namespace vd::playlist
