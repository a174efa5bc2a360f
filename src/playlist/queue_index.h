#pragma once
// What lets the queue find its entries without walking them: file entries by path, and
// entries by id. Both are flat sorted lists, so that adding a big batch costs a sort and a
// merge rather than an allocation per entry. No lock of their own: the queue's.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "playlist/track.h"

namespace vd::playlist {

// A track as the queue holds it: shared and never changed in place (an edit puts in a new
// record), so a read-out copies the pointers under the lock and writes its rows after it.
using TrackRef = std::shared_ptr<const Track>;

struct QueueEntry {
  std::uint64_t id = 0;
  TrackRef track;  // never null
};

// A path's components split at '/', empty ones dropped; a leading '/' is a component of its own.
std::vector<std::string_view> path_components(std::string_view path);
// Paths compared as the queue compares them: component by component.
bool same_path(std::string_view a, std::string_view b);
// A hash of the path's components; equal for paths that are the same_path.
std::uint64_t path_key(std::string_view path);

// Tracks made ready to join the queue before the engine's lock is taken: their shared records,
// and the path keys of the files with their places in the list, sorted. Made from a list of
// tracks implicitly.
struct NewTracks {
  NewTracks() = default;
  NewTracks(std::vector<Track> tracks);  // NOLINT(google-explicit-constructor)
  NewTracks(std::initializer_list<Track> tracks) : NewTracks(std::vector<Track>(tracks)) {}
  std::size_t size() const { return tracks.size(); }
  bool empty() const { return tracks.empty(); }

  std::vector<TrackRef> tracks;
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;  // (key, place)
};

// The ids of the file entries, by path key.
class PathIndex {
public:
  // New entries whose ids are `first_id` plus their places in `fresh`; those ids are larger
  // than every id added before.
  void add(std::uint64_t first_id, const NewTracks& fresh);
  void add(std::uint64_t id, const Track& track);
  // Drops the ids for which `gone(id)` is true.
  template <class Gone>
  void drop_if(Gone gone) {
    std::erase_if(pairs_, [&](const auto& p) { return gone(p.second); });
  }
  void clear() { pairs_.clear(); }
  // The ids whose key is `key`; some may be of other paths with the same key.
  std::vector<std::uint64_t> ids(std::uint64_t key) const;

private:
  void merge_from(std::size_t start);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_;  // (key, id), sorted
};

// Each entry's place in the display order, by id. Appending keeps it right; any other shift
// makes it stale until refresh().
class PlaceIndex {
public:
  void appended(const std::vector<QueueEntry>& entries, std::size_t first);
  void shifted() { stale_ = true; }
  void clear();
  void refresh(const std::vector<QueueEntry>& entries);
  bool stale() const { return stale_; }
  // None when stale or unknown.
  std::optional<std::size_t> find(std::uint64_t id) const;

private:
  std::vector<std::pair<std::uint64_t, std::size_t>> places_;  // (id, place), sorted
  bool stale_ = false;
};

}  // namespace vd::playlist
