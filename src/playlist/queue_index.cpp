/*
 * Turns paths into component lists and hashes, and keeps the two sorted lists by which the queue
 * finds entries. NewTracks does the hashing and sorting up front, so that PathIndex only has to
 * merge a batch in. PlaceIndex stays usable through appends; after any other shift it answers
 * nothing until refresh rebuilds it.
 */
#include "playlist/queue_index.h"

#include <algorithm>

namespace vd::playlist {
namespace {

// Calls `part` with each component of the path split at '/', empty ones dropped; a leading '/'
// is a component of its own.
template <class Part>
void each_component(std::string_view path, Part part) {
  // Sets "/a" apart from "a". The loop below drops the empty piece before this slash, so "/a//b/"
  // gives "/", "a" and "b".
  if (!path.empty() && path[0] == '/') part(std::string_view("/"));
  std::size_t i = 0;
  while (i < path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) part(path.substr(i, j - i));
    i = j + 1;
  }
}

constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

void fnv_byte(std::uint64_t& h, unsigned char byte) {
  h ^= byte;
  h *= FNV_PRIME;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  each_component(path, [&](std::string_view c) { out.push_back(c); });
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::uint64_t path_key(std::string_view path) {
  std::uint64_t h = FNV_OFFSET;
  each_component(path, [&](std::string_view c) {
    // The length first, so that no two lists of components feed the same bytes.
    for (std::size_t n = c.size(), i = 0; i < sizeof n; ++i, n >>= 8)
      fnv_byte(h, static_cast<unsigned char>(n));
    // Without the lengths, "ab", "c" and "a", "bc" would hash alike.
    for (char ch : c) fnv_byte(h, static_cast<unsigned char>(ch));
  });
  return h;
}

NewTracks::NewTracks(std::vector<Track> list) {
  tracks.reserve(list.size());
  keys.reserve(list.size());
  for (auto& t : list) {
    // The path must be read before the track is moved from. Streams get no key but still take a
    // place: a file, a stream and a file give places 0 and 2.
    if (const std::string* path = t.path()) keys.emplace_back(path_key(*path), tracks.size());
    tracks.push_back(std::make_shared<const Track>(std::move(t)));
  }
  // Ids grow with the place, so this is also their order by (key, id) once they are given.
  std::sort(keys.begin(), keys.end());
}

void PathIndex::add(std::uint64_t first_id, const NewTracks& fresh) {
  const std::size_t start = pairs_.size();
  // With first_id 11, place 2 becomes id 13. Adding the same number to each place keeps the keys'
  // sorted order, so a merge is enough.
  for (const auto& [key, place] : fresh.keys) pairs_.emplace_back(key, first_id + place);
  std::inplace_merge(pairs_.begin(), pairs_.begin() + static_cast<std::ptrdiff_t>(start),
                     pairs_.end());
}

// The id may be an old one, as when set_location moves a file; the caller drops its former pair
// first.
void PathIndex::add(std::uint64_t id, const Track& track) {
  const std::string* path = track.path();
  if (!path) return;
  const std::size_t start = pairs_.size();
  pairs_.emplace_back(path_key(*path), id);
  merge_from(start);
}

void PathIndex::merge_from(std::size_t start) {
  const auto middle = pairs_.begin() + static_cast<std::ptrdiff_t>(start);
  std::sort(middle, pairs_.end());
  std::inplace_merge(pairs_.begin(), middle, pairs_.end());
}

std::vector<std::uint64_t> PathIndex::ids(std::uint64_t key) const {
  // Id 0 sorts before any other, so this lands on the first pair of the key, and the ids come out
  // ascending.
  auto lo = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(key, std::uint64_t{0}));
  std::vector<std::uint64_t> out;
  for (auto it = lo; it != pairs_.end() && it->first == key; ++it) out.push_back(it->second);
  return out;
}

void PlaceIndex::appended(const std::vector<QueueEntry>& entries, std::size_t first) {
  // New ids are larger than every older one, so the list stays sorted.
  if (stale_) return;
  for (std::size_t i = first; i < entries.size(); ++i) places_.emplace_back(entries[i].id, i);
}

// An empty list matches an empty queue, so the index is current again and the next append can
// extend it.
void PlaceIndex::clear() {
  places_.clear();
  stale_ = false;
}

void PlaceIndex::refresh(const std::vector<QueueEntry>& entries) {
  if (!stale_) return;
  places_.clear();
  places_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) places_.emplace_back(entries[i].id, i);
  std::sort(places_.begin(), places_.end());
  stale_ = false;
}

std::optional<std::size_t> PlaceIndex::find(std::uint64_t id) const {
  if (stale_) return std::nullopt;
  // Place 0 is the lowest, so the search cannot skip past the id's pair.
  auto it = std::lower_bound(places_.begin(), places_.end(), std::make_pair(id, std::size_t{0}));
  if (it == places_.end() || it->first != id) return std::nullopt;
  return it->second;
}

}  // namespace vd::playlist
