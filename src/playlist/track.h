#pragma once
// One playable item (a file or a station stream) and the queue's small enumerations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.h"
#include "util/json_text.h"
#include "util/result.h"

namespace vd::playlist {

struct TrackSource {
  struct File {
    std::string path;  // bytes, unchanged
    bool operator==(const File&) const = default;
  };
  struct Stream {
    std::string name;
    std::string url;
    bool operator==(const Stream&) const = default;
  };
};

struct Track {
  std::string title;
  std::string artist;
  std::optional<double> duration;
  std::variant<TrackSource::File, TrackSource::Stream> source;
  bool missing = false;

  bool is_stream() const { return std::holds_alternative<TrackSource::Stream>(source); }
  // The file path, or nullptr for a stream.
  const std::string* path() const;
  // A file's path as lossy text, or a stream's web address.
  std::string location() const;
};

// Details written into file entries by the background tag reading.
struct TrackUpdate {
  std::string title;
  std::string artist;
  std::optional<double> duration;
};

Track track_from_path(std::string path);
Track track_from_url(std::string_view title, std::string url);
void split_artist_title(Track& track, std::string_view text);

// One row of the queue and of a list's songs, keys in order: id, title, artist, duration,
// radio, missing, location.
void write_track_row(JsonText& w, std::uint64_t id, const Track& track);

enum class Repeat { off, all, one };
enum class SortBy { title, artist, path, reverse };

const char* repeat_text(Repeat repeat);
const char* sort_by_text(SortBy by);

// A string naming the value exactly, or an object with that single key and a null value.
// Errors: "unknown variant `x`, expected one of `off`, `all`, `one`" or "invalid type: ...".
Result<Repeat> repeat_from_json(const json& value);
Result<SortBy> sort_by_from_json(const json& value);

// nlohmann readers for commands::arg<T>; they throw json::type_error with the texts above.
void from_json(const json& value, Repeat& repeat);
void from_json(const json& value, SortBy& by);

}  // namespace vd::playlist
