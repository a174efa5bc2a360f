/*
 * Keeps the display order in entries_ and, while shuffle is on, a separate play order of ids in
 * order. insert hands out rising ids; an entry taken out by remove leaves a record in removed that
 * names its successor, so step can go on from a track no longer queued. Two indexes must follow
 * the entries: by_path_ changes with each file added, dropped or relocated, while places_ is
 * marked stale when places shift and is rebuilt by update_track. Shared track records are
 * replaced, not edited.
 */
#include "playlist/queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "util/natural.h"

namespace vd::playlist {
namespace {

// The folder of a path (components without the last), and whether it has one.
std::optional<std::vector<std::string_view>> folder_of(std::string_view path) {
  auto parts = path_components(path);
  if (parts.size() <= 1) return std::nullopt;
  parts.pop_back();
  return parts;
}

std::string parent_text(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string_view last_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new record: a read-out may still hold the old one.
void fill(QueueEntry& entry, const TrackUpdate& update) {
  auto filled = std::make_shared<Track>(*entry.track);
  filled->title = update.title;
  filled->artist = update.artist;
  filled->duration = update.duration;
  entry.track = std::move(filled);
}

}  // namespace

std::vector<std::uint64_t> Queue::play_order() const {
  if (shuffle) return order;
  std::vector<std::uint64_t> ids;
  ids.reserve(entries_.size());
  for (const auto& e : entries_) ids.push_back(e.id);
  return ids;
}

// A binary search while places_ is current, else a walk, since a const method cannot rebuild the
// index. The pointer leads into entries_ and lasts only until the entries change.
const QueueEntry* Queue::find(std::uint64_t id) const {
  if (!places_.stale()) {
    auto at = places_.find(id);
    return at ? &entries_[*at] : nullptr;
  }
  for (const auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

const Track* Queue::locate(std::uint64_t id) const {
  if (const auto* e = find(id)) return e->track.get();
  auto it = removed.find(id);
  return it == removed.end() ? nullptr : it->second.track.get();
}

void Queue::insert(NewTracks tracks, std::optional<std::size_t> position, std::uint64_t current) {
  if (tracks.empty()) return;
  std::vector<QueueEntry> fresh;
  fresh.reserve(tracks.size());
  // Ids are consecutive and follow the list, because by_path_.add works out each id as first plus
  // the track's place.
  for (auto& t : tracks.tracks) fresh.push_back({++next_id, std::move(t)});
  const std::uint64_t first = fresh.front().id;
  by_path_.add(first, tracks);
  // Entries removed when nothing followed them now continue at the first new one.
  for (auto& [id, r] : removed)
    if (!r.next) r.next = first;
  if (shuffle) {
    // The order up to current stays put and only the rest is mixed with the new ids: with order 4,
    // 2, 1, 3 and current 2, the start 4, 2 is kept. A current not found there reshuffles
    // everything.
    auto at = std::find(order.begin(), order.end(), current);
    auto tail_start = at == order.end() ? order.begin() : at + 1;
    std::vector<std::uint64_t> tail(tail_start, order.end());
    order.erase(tail_start, order.end());
    for (const auto& e : fresh) tail.push_back(e.id);
    shuffle_ids(tail);
    order.insert(order.end(), tail.begin(), tail.end());
  }
  const std::size_t at = position ? std::min(*position, entries_.size()) : entries_.size();
  // An insertion before the end moves later entries, so the index goes stale first and appended
  // then does nothing.
  if (at < entries_.size()) places_.shifted();
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  places_.appended(entries_, at);
  ++version;
}

DroppedEntries Queue::replace(NewTracks tracks, std::size_t start_index) {
  DroppedEntries dropped{std::exchange(entries_, {}), std::exchange(removed, {})};
  order.clear();
  by_path_.clear();
  places_.clear();
  if (tracks.empty()) {
    // An empty replacement that drops entries still changes what views and the saved queue
    // show.
    if (!dropped.entries.empty() || !dropped.removed.empty()) ++version;
    return dropped;
  }
  insert(std::move(tracks), std::nullopt, 0);
  // insert has already shuffled, but with no chosen start; this second shuffle puts the start
  // entry first. An index past the end passes 0, which matches no id.
  if (shuffle) reshuffle(start_index < entries_.size() ? entries_[start_index].id : 0);
  return dropped;
}

void Queue::reshuffle(std::uint64_t first) {
  order.clear();
  for (const auto& e : entries_) order.push_back(e.id);
  shuffle_ids(order);
  auto it = std::find(order.begin(), order.end(), first);
  if (it != order.end()) std::iter_swap(order.begin(), it);
}

void Queue::remove(const IdSet& ids) {
  // One pass over each list: a big queue cleared under the engine's lock must not cost a search
  // per removed id.
  std::unordered_map<std::uint64_t, std::size_t> place;
  place.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) place.emplace(entries_[i].id, i);
  // Taken before anything is erased, as the walk needs the removed ids in their old play
  // positions.
  auto play = play_order();
  std::optional<std::uint64_t> next;
  // Going backwards, next is the nearest later entry that stays. With play order 1, 2, 3, 4 and
  // ids 2 and 3 removed, both get 4; a removed last entry gets none.
  for (auto it = play.rbegin(); it != play.rend(); ++it) {
    if (ids.count(*it) == 0) {
      next = *it;
      continue;
    }
    if (auto at = place.find(*it); at != place.end())
      removed[*it] = RemovedEntry{entries_[at->second].track, next};
  }
  auto gone = [&](std::uint64_t id) { return ids.count(id) != 0; };
  std::erase_if(entries_, [&](const QueueEntry& e) { return gone(e.id); });
  std::erase_if(order, gone);
  by_path_.drop_if(gone);
  places_.shifted();
  ++version;
}

// Nothing stays, so no removed entry has a successor.
void Queue::remove_all() {
  for (auto& e : entries_)
    removed.insert_or_assign(removed.end(), e.id, RemovedEntry{std::move(e.track), std::nullopt});
  entries_.clear();
  order.clear();
  by_path_.clear();
  places_.clear();
  ++version;
}

void Queue::clear(const IdSet& keep) {
  if (keep.empty()) return remove_all();
  IdSet gone;
  for (const auto& e : entries_)
    if (keep.count(e.id) == 0) gone.insert(e.id);
  remove(gone);
}

void Queue::remove_duplicates() {
  // File paths compare by bytes, streams by address.
  std::unordered_set<std::string> seen_paths, seen_urls;
  IdSet dups;
  // The first copy in display order stays. Bytes must match, so "/a//b" and "/a/b" are both kept,
  // though same_path holds them equal.
  for (const auto& e : entries_) {
    const Track& t = *e.track;
    bool fresh = t.is_stream()
                     ? seen_urls.insert(std::get<TrackSource::Stream>(t.source).url).second
                     : seen_paths.insert(*t.path()).second;
    if (!fresh) dups.insert(e.id);
  }
  remove(dups);
}

// position counts in the list before the move; b turns it into a place among the entries that
// stay. For A, B, C, D with A and C moved to position 3, b is 1 and the result is B, A, C, D.
void Queue::move_to(const IdSet& ids, std::size_t position) {
  std::size_t p = std::min(position, entries_.size());
  std::size_t b = 0;
  for (std::size_t i = 0; i < p; ++i)
    if (ids.count(entries_[i].id) == 0) ++b;
  std::vector<QueueEntry> block, rest;
  for (auto& e : entries_) (ids.count(e.id) ? block : rest).push_back(std::move(e));
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(block.begin()),
              std::make_move_iterator(block.end()));
  entries_ = std::move(rest);
  places_.shifted();
  ++version;
}

// Equal entries keep their order, as the sort is stable. A shuffled play order is not touched.
void Queue::sort(SortBy by) {
  auto cmp = [by](const QueueEntry& x, const QueueEntry& y) {
    const Track& a = *x.track;
    const Track& b = *y.track;
    switch (by) {
      case SortBy::title:
        return natural_compare(a.title, b.title) < 0;
      case SortBy::artist: {
        int c = natural_compare(a.artist, b.artist);
        return c != 0 ? c < 0 : natural_compare(a.title, b.title) < 0;
      }
      case SortBy::path:
        return natural_compare(a.location(), b.location()) < 0;
      case SortBy::reverse:
        break;
    }
    return false;
  };
  if (by == SortBy::reverse)
    std::reverse(entries_.begin(), entries_.end());
  else
    std::stable_sort(entries_.begin(), entries_.end(), cmp);
  places_.shifted();
  ++version;
}

// Other entries of the same file follow to new_path, and missing files of the old folder are
// looked for by name in the new one: when "/a/x.mp3" becomes "/b/x.mp3", a missing "/a/y.mp3" is
// tried at "/b/y.mp3".
void Queue::set_location(std::uint64_t id, const std::string& new_path) {
  const QueueEntry* target = find(id);
  if (!target || target->track->is_stream()) return;
  // A copy, because the loop may replace the record that owns this text, and old_folder holds
  // views into it.
  const std::string old = *target->track->path();
  const auto old_folder = folder_of(old);
  const std::string new_folder = parent_text(new_path);
  for (auto& e : entries_) {
    const std::string* path = e.track->path();
    if (!path) continue;
    std::string candidate;
    if (e.id == id || same_path(*path, old))
      candidate = new_path;
    else if (e.track->missing && folder_of(*path) == old_folder)
      candidate = new_folder + std::string(last_name(*path));
    else
      continue;
    if (is_regular_file(candidate)) {
      auto moved = std::make_shared<Track>(*e.track);
      moved->source = TrackSource::File{std::move(candidate)};
      moved->missing = false;
      e.track = std::move(moved);
      // The old key goes first, or the id would be listed under both paths.
      by_path_.drop_if([&](std::uint64_t id) { return id == e.id; });
      by_path_.add(e.id, *e.track);
    }
  }
  ++version;
}

void Queue::update_track(const std::map<std::string, TrackUpdate>& details) {
  // places_.find gives nothing while stale, so without this the updates would be skipped.
  places_.refresh(entries_);
  // An entry takes the details of its own spelling of the path, else of the first key (in the
  // map's order) that names the same file.
  std::set<std::uint64_t> done;
  for (const auto& [path, update] : details) {
    for (std::uint64_t id : by_path_.ids(path_key(path))) {
      auto at = places_.find(id);
      if (!at || done.count(id) != 0) continue;
      QueueEntry& e = entries_[*at];
      const std::string& own = *e.track->path();
      // Equal keys do not prove equal paths; this rules out a hash collision.
      if (!same_path(own, path)) continue;
      auto exact = details.find(own);
      // own refers into the record that fill replaces, so it must not be read afterwards.
      fill(e, exact != details.end() ? exact->second : update);
      done.insert(id);
    }
  }
  ++version;
}

void Queue::mark_missing(std::uint64_t id) {
  for (auto& e : entries_) {
    if (e.id != id || e.track->missing) continue;
    auto marked = std::make_shared<Track>(*e.track);
    marked->missing = true;
    e.track = std::move(marked);
    ++version;
  }
}

std::optional<std::uint64_t> Queue::step(std::uint64_t from, std::int32_t count) const {
  const auto play = play_order();
  const auto n = static_cast<std::int64_t>(play.size());
  if (n == 0) return std::nullopt;
  auto index_of = [&](std::uint64_t id) -> std::int64_t {
    auto it = std::find(play.begin(), play.end(), id);
    return it == play.end() ? -1 : it - play.begin();
  };
  // A removed entry's successor is itself the first step forward, so positive counts lose one.
  // With 2 removed from 1, 2, 3, its successor 3 is at index 1: count 1 gives 3 and count -1 gives
  // 1.
  const std::int64_t a = count > 0 ? std::int64_t{count} - 1 : std::int64_t{count};
  std::int64_t target = 0;
  if (auto i = index_of(from); i >= 0) {
    target = i + count;
  } else {
    std::uint64_t k = from;
    // Each hop lands on a younger id or a live entry; the bound guards against a cycle.
    for (std::size_t hops = 0; hops <= removed.size(); ++hops) {
      auto r = removed.find(k);
      if (r == removed.end() || !r->second.next) break;
      k = *r->second.next;
    }
    if (removed.count(k) == 0 && find(k)) {
      auto ik = index_of(k);
      if (ik < 0) return std::nullopt;
      target = ik + a;
    } else if (removed.count(from)) {
      // With no live successor the place is just past the end, so count -1 gives the last entry.
      target = n + a;
    } else {
      // An id in neither list starts at the first entry, whatever the count.
      target = 0;
    }
  }
  // The remainder keeps the dividend's sign, hence the added n: with n = 5, a target of -1 becomes
  // 4.
  if (repeat == Repeat::all) target = ((target % n) + n) % n;
  if (target < 0 || target >= n) return std::nullopt;
  return play[static_cast<std::size_t>(target)];
}

// Turning shuffle off leaves order unused; insertions made meanwhile are not in it, and reshuffle
// rebuilds it from entries_.
void Queue::set_shuffle(bool on, std::uint64_t current) {
  shuffle = on;
  if (on) reshuffle(current);
  ++version;
}

void Queue::set_repeat(Repeat mode) {
  repeat = mode;
  ++version;
}

void write_queue_tracks(const std::vector<QueueEntry>& entries, JsonArrayParts& rows) {
  for (const auto& e : entries) write_track_row(rows.next(), e.id, *e.track);
}

std::vector<Track> queue_to_paths(const std::vector<QueueEntry>& entries) {
  std::vector<Track> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(*e.track);
  return out;
}

}  // namespace vd::playlist
