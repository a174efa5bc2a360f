#include "library/track_reader.h"

#include <sys/stat.h>

#include "library/art.h"
#include "playlist/tags.h"

namespace vd::library {

TrackRead read_track_and_art(const std::string& path, const std::filesystem::path& art_folder) {
  // Linux has no cloud placeholder attributes; what must never be opened here is anything but a
  // regular file (a FIFO named x.mp3 would block the reader).
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return name_only_tags(path);
  playlist::TrackTags tags = playlist::read_track_tags(path, true);
  TrackRead out;
  out.title = std::move(tags.title);
  out.artist = std::move(tags.artist);
  out.album_artist = std::move(tags.album_artist);
  out.album = std::move(tags.album);
  out.genre = std::move(tags.genre);
  out.track = tags.track;
  out.disc = tags.disc;
  out.year = tags.year;
  out.duration = tags.duration;
  if (tags.picture && !tags.picture->empty()) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(tags.picture->data());
    out.art = cache_art({bytes, tags.picture->size()}, art_folder, out.pending_art);
  }
  return out;
}

}  // namespace vd::library
