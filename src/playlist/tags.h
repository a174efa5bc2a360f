#pragma once
// Reads one audio file's tags and properties. Never fails: unreadable files, and whatever is not a
// regular file (FIFOs, devices, folders), give only the title and artist derived from the file
// name. The format comes from the content first, the name only when the content says nothing.
// Stateless; any thread; blocking file reads of a bounded size.

#include <cstdint>
#include <optional>
#include <string>

namespace vd::playlist {

struct TrackTags {
  std::optional<double> duration;  // seconds, > 0
  std::string title;
  std::string artist;
  std::string album_artist;
  std::string album;
  std::string genre;
  std::optional<std::string> picture;  // image bytes, only when asked for
  std::optional<std::uint32_t> track;
  std::optional<std::uint32_t> disc;
  std::optional<std::uint32_t> year;     // 1000..2999
  std::optional<std::uint32_t> bitrate;  // kbit/s
};

TrackTags read_track_tags(const std::string& path, bool with_picture);

// Text helpers of the reader, exposed for tests.
// A positive whole number, or the number of "n/N" (a track or disc with its total).
std::optional<std::uint32_t> parse_tag_number(const std::string& text);
std::optional<std::uint32_t> parse_tag_year(const std::string& date, const std::string& year);
void apply_name_fallback(TrackTags& tags, const std::string& path);

}  // namespace vd::playlist
