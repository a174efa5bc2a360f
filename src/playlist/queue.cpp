#include "playlist/queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "util/natural.h"

namespace vd::playlist {
namespace {

// Path components split at '/', empty ones dropped; a leading '/' is kept as its own part.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path[0] == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

// The folder of a path (components without the last), and whether it has one.
std::optional<std::vector<std::string_view>> folder_of(std::string_view path) {
  auto parts = components(path);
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

std::string normal_key(std::string_view path) {
  std::string key;
  for (auto part : components(path)) {
    if (!key.empty() && key != "/") key += '/';
    key += part;
  }
  return key;
}

}  // namespace

std::vector<std::uint64_t> Queue::play_order() const {
  if (shuffle) return order;
  std::vector<std::uint64_t> ids;
  ids.reserve(entries.size());
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

const QueueEntry* Queue::find(std::uint64_t id) const {
  for (const auto& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

const Track* Queue::locate(std::uint64_t id) const {
  if (const auto* e = find(id)) return &e->track;
  auto it = removed.find(id);
  return it == removed.end() ? nullptr : &it->second.track;
}

void Queue::insert(std::vector<Track> tracks, std::optional<std::size_t> position,
                   std::uint64_t current) {
  if (tracks.empty()) return;
  std::vector<QueueEntry> fresh;
  fresh.reserve(tracks.size());
  for (auto& t : tracks) fresh.push_back({++next_id, std::move(t)});
  const std::uint64_t first = fresh.front().id;
  for (auto& [id, r] : removed)
    if (!r.next) r.next = first;
  if (shuffle) {
    auto at = std::find(order.begin(), order.end(), current);
    auto tail_start = at == order.end() ? order.begin() : at + 1;
    std::vector<std::uint64_t> tail(tail_start, order.end());
    order.erase(tail_start, order.end());
    for (const auto& e : fresh) tail.push_back(e.id);
    shuffle_ids(tail);
    order.insert(order.end(), tail.begin(), tail.end());
  }
  auto where = position && *position < entries.size()
                   ? entries.begin() + static_cast<std::ptrdiff_t>(*position)
                   : entries.end();
  entries.insert(where, std::make_move_iterator(fresh.begin()),
                 std::make_move_iterator(fresh.end()));
  ++version;
}

void Queue::replace(std::vector<Track> tracks, std::size_t start_index) {
  // An empty replacement that drops entries still changes what views and the saved queue show.
  const bool dropped = !entries.empty() || !removed.empty();
  entries.clear();
  order.clear();
  removed.clear();
  if (tracks.empty()) {
    if (dropped) ++version;
    return;
  }
  insert(std::move(tracks), std::nullopt, 0);
  if (shuffle) reshuffle(start_index < entries.size() ? entries[start_index].id : 0);
}

void Queue::reshuffle(std::uint64_t first) {
  order.clear();
  for (const auto& e : entries) order.push_back(e.id);
  shuffle_ids(order);
  auto it = std::find(order.begin(), order.end(), first);
  if (it != order.end()) std::iter_swap(order.begin(), it);
}

void Queue::remove(const IdSet& ids) {
  // One pass over each list: a big queue cleared under the engine's lock must not cost a search
  // per removed id.
  std::unordered_map<std::uint64_t, std::size_t> place;
  place.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) place.emplace(entries[i].id, i);
  auto play = play_order();
  std::optional<std::uint64_t> next;
  for (auto it = play.rbegin(); it != play.rend(); ++it) {
    if (ids.count(*it) == 0) {
      next = *it;
      continue;
    }
    // The entry is deleted below, so its track moves into the record.
    if (auto at = place.find(*it); at != place.end())
      removed[*it] = RemovedEntry{std::move(entries[at->second].track), next};
  }
  std::erase_if(entries, [&](const QueueEntry& e) { return ids.count(e.id) != 0; });
  std::erase_if(order, [&](std::uint64_t id) { return ids.count(id) != 0; });
  ++version;
}

void Queue::clear(const IdSet& keep) {
  IdSet gone;
  for (const auto& e : entries)
    if (keep.count(e.id) == 0) gone.insert(e.id);
  remove(gone);
}

void Queue::remove_duplicates() {
  // File paths compare by bytes, streams by address.
  std::unordered_set<std::string> seen_paths, seen_urls;
  IdSet dups;
  for (const auto& e : entries) {
    bool fresh = e.track.is_stream()
                     ? seen_urls.insert(std::get<TrackSource::Stream>(e.track.source).url).second
                     : seen_paths.insert(*e.track.path()).second;
    if (!fresh) dups.insert(e.id);
  }
  remove(dups);
}

void Queue::move_to(const IdSet& ids, std::size_t position) {
  std::size_t p = std::min(position, entries.size());
  std::size_t b = 0;
  for (std::size_t i = 0; i < p; ++i)
    if (ids.count(entries[i].id) == 0) ++b;
  std::vector<QueueEntry> block, rest;
  for (auto& e : entries) (ids.count(e.id) ? block : rest).push_back(std::move(e));
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(b), std::make_move_iterator(block.begin()),
              std::make_move_iterator(block.end()));
  entries = std::move(rest);
  ++version;
}

void Queue::sort(SortBy by) {
  auto cmp = [by](const QueueEntry& a, const QueueEntry& b) {
    switch (by) {
      case SortBy::title:
        return natural_compare(a.track.title, b.track.title) < 0;
      case SortBy::artist: {
        int c = natural_compare(a.track.artist, b.track.artist);
        return c != 0 ? c < 0 : natural_compare(a.track.title, b.track.title) < 0;
      }
      case SortBy::path:
        return natural_compare(a.track.location(), b.track.location()) < 0;
      case SortBy::reverse:
        break;
    }
    return false;
  };
  if (by == SortBy::reverse)
    std::reverse(entries.begin(), entries.end());
  else
    std::stable_sort(entries.begin(), entries.end(), cmp);
  ++version;
}

void Queue::set_location(std::uint64_t id, const std::string& new_path) {
  const QueueEntry* target = find(id);
  if (!target || target->track.is_stream()) return;
  const std::string old = *target->track.path();
  const auto old_folder = folder_of(old);
  const std::string new_folder = parent_text(new_path);
  for (auto& e : entries) {
    const std::string* path = e.track.path();
    if (!path) continue;
    std::string candidate;
    if (e.id == id || same_path(*path, old))
      candidate = new_path;
    else if (e.track.missing && folder_of(*path) == old_folder)
      candidate = new_folder + std::string(last_name(*path));
    else
      continue;
    if (is_regular_file(candidate)) {
      e.track.source = TrackSource::File{std::move(candidate)};
      e.track.missing = false;
    }
  }
  ++version;
}

void Queue::update_track(const std::map<std::string, TrackUpdate>& details) {
  std::map<std::string, const TrackUpdate*> by_key;
  for (const auto& [path, update] : details) by_key.emplace(normal_key(path), &update);
  for (auto& e : entries) {
    const std::string* path = e.track.path();
    if (!path) continue;
    auto it = details.find(*path);
    const TrackUpdate* u = it != details.end() ? &it->second : nullptr;
    if (!u) {
      auto k = by_key.find(normal_key(*path));
      if (k != by_key.end()) u = k->second;
    }
    if (!u) continue;
    e.track.title = u->title;
    e.track.artist = u->artist;
    e.track.duration = u->duration;
  }
  ++version;
}

std::optional<std::uint64_t> Queue::step(std::uint64_t from, std::int32_t count) const {
  const auto play = play_order();
  const auto n = static_cast<std::int64_t>(play.size());
  if (n == 0) return std::nullopt;
  auto index_of = [&](std::uint64_t id) -> std::int64_t {
    auto it = std::find(play.begin(), play.end(), id);
    return it == play.end() ? -1 : it - play.begin();
  };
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
      target = n + a;
    } else {
      target = 0;
    }
  }
  if (repeat == Repeat::all) target = ((target % n) + n) % n;
  if (target < 0 || target >= n) return std::nullopt;
  return play[static_cast<std::size_t>(target)];
}

void Queue::set_shuffle(bool on, std::uint64_t current) {
  shuffle = on;
  if (on) reshuffle(current);
  ++version;
}

void Queue::set_repeat(Repeat mode) {
  repeat = mode;
  ++version;
}

void write_queue_tracks(const Queue& queue, JsonArrayParts& rows) {
  for (const auto& e : queue.entries) write_track_row(rows.next(), e.id, e.track);
}

std::vector<Track> queue_to_paths(const Queue& queue) {
  std::vector<Track> out;
  out.reserve(queue.entries.size());
  for (const auto& e : queue.entries) out.push_back(e.track);
  return out;
}

}  // namespace vd::playlist
