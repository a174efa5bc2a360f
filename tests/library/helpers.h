#pragma once
// Small helpers shared by the library tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "library/paths.h"
#include "library/tracks_db.h"
#include "util/json_text.h"
#include "util/result.h"

namespace vd::test {

// The value of a result that must have succeeded.
template <class T>
T must(Result<T> r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error();
    std::abort();
  }
  return std::move(r).value();
}

// One library_tracks row as its writer gives it.
inline std::string track_text(const library::LibraryTrack& t) {
  std::string out;
  JsonText w(out);
  library::write_track(w, t);
  return out;
}

// The same row built as a tree, the form the text must match byte for byte.
inline ojson track_tree(const library::LibraryTrack& t) {
  auto opt = [](const std::optional<std::uint32_t>& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson out = ojson::object();
  out["id"] = t.id;
  out["path"] = library::path_text(t.path);
  out["title"] = t.title;
  out["artist"] = t.artist;
  out["albumArtist"] = t.album_artist;
  out["album"] = t.album;
  out["genre"] = t.genre;
  out["track"] = opt(t.track);
  out["disc"] = opt(t.disc);
  out["year"] = opt(t.year);
  out["duration"] = t.duration ? double_json(*t.duration) : ojson(nullptr);
  out["art"] = t.art ? ojson(*t.art) : ojson(nullptr);
  return out;
}

}  // namespace vd::test
