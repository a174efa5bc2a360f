/*
 * Builds tracks from a path or a URL, writes them as JSON rows, and converts the repeat and sort
 * settings to and from their names. A track's source is a file or a stream, and the accessors
 * branch on which it holds. Paths yield artist and title from the file name, URLs only a title.
 */
#include "playlist/track.h"

#include <array>
#include <cmath>

#include "commands/decode.h"
#include "util/text.h"

namespace vd::playlist {
namespace {

constexpr std::string_view SEPARATOR = " - ";

// Position is the enum's numeric value both when printing and when parsing, so reordering the
// names changes their meaning.
constexpr std::array<const char*, 3> REPEAT_NAMES = {"off", "all", "one"};
constexpr std::array<const char*, 4> SORT_NAMES = {"title", "artist", "path", "reverse"};

template <std::size_t N>
std::string expected_names(const std::array<const char*, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += "`";
    out += names[i];
    out += "`";
  }
  return out;
}

// Takes "one" or {"one": null}; with REPEAT_NAMES both give index 2. An unknown name fails with
// the list of valid ones.
template <class E, std::size_t N>
Result<E> enum_from_json(const json& value, const std::array<const char*, N>& names,
                         const char* what) {
  std::string text;
  if (value.is_string())
    text = value.get<std::string>();
  else if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    text = value.begin().key();
  else
    return commands::expected(value, what);
  for (std::size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<E>(i);
  return fail("unknown variant `" + text + "`, expected one of " + expected_names(names));
}

}  // namespace

// Points into the track, so it holds only until the source changes or the track goes away; null
// for a stream.
const std::string* Track::path() const {
  const auto* file = std::get_if<TrackSource::File>(&source);
  return file ? &file->path : nullptr;
}

std::string Track::location() const {
  if (const auto* file = std::get_if<TrackSource::File>(&source))
    return text::lossy_utf8(file->path);
  return std::get<TrackSource::Stream>(source).url;
}

void split_artist_title(Track& track, std::string_view text) {
  // The first separator counts: "A - B - C" gives artist "A" and title "B - C". If either side is
  // blank, the whole text becomes the title and any earlier artist is cleared.
  auto sep = text.find(SEPARATOR);
  if (sep != std::string_view::npos) {
    std::string artist = text::trim(text.substr(0, sep));
    std::string title = text::trim(text.substr(sep + SEPARATOR.size()));
    if (!artist.empty() && !title.empty()) {
      track.artist = std::move(artist);
      track.title = std::move(title);
      return;
    }
  }
  track.title = text::trim(text);
  track.artist.clear();
}

Track track_from_path(std::string path) {
  // Must be taken before path is moved into the source.
  std::string stem = text::lossy_utf8(text::file_stem(path));
  Track track;
  track.source = TrackSource::File{std::move(path)};
  split_artist_title(track, stem);
  return track;
}

Track track_from_url(std::string_view title, std::string url) {
  std::string name = text::trim(title);
  // Copied, not moved, because the source still needs the URL below.
  if (name.empty()) name = url;
  Track track;
  track.title = name;
  track.source = TrackSource::Stream{std::move(name), std::move(url)};
  return track;
}

void write_track_row(JsonText& w, std::uint64_t id, const Track& track) {
  w.begin_object();
  w.key("id").num(id);
  w.key("title").str(track.title);
  w.key("artist").str(track.artist);
  w.key("duration").real_or_null(track.duration);
  w.key("radio").boolean(track.is_stream());
  w.key("missing").boolean(track.missing);
  w.key("location").str(track.location());
  w.end_object();
}

// The index is not range-checked, so the value must be a declared one.
const char* repeat_text(Repeat repeat) { return REPEAT_NAMES[static_cast<std::size_t>(repeat)]; }
const char* sort_by_text(SortBy by) { return SORT_NAMES[static_cast<std::size_t>(by)]; }

Result<Repeat> repeat_from_json(const json& value) {
  return enum_from_json<Repeat>(value, REPEAT_NAMES, "enum Repeat");
}

Result<SortBy> sort_by_from_json(const json& value) {
  return enum_from_json<SortBy>(value, SORT_NAMES, "enum SortBy");
}

// Hook the JSON library finds by argument type. It cannot return an error, so a failure becomes an
// exception and `repeat` keeps its old value.
void from_json(const json& value, Repeat& repeat) {
  auto r = repeat_from_json(value);
  if (!r) throw json::other_error::create(501, r.error(), &value);
  repeat = *r;
}

void from_json(const json& value, SortBy& by) {
  auto r = sort_by_from_json(value);
  if (!r) throw json::other_error::create(501, r.error(), &value);
  by = *r;
}

}  // namespace vd::playlist
