#include "playlist/tags.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "playlist/tag_stream.h"
#include "playlist/tags_adts.h"
#include "playlist/tags_mpeg.h"
#include "util/text.h"

namespace vd::playlist {
namespace {

using Picture = std::optional<std::string>;

// The most a frame count reads of one file (about 9 hours at 320 kbit/s); past it the tag
// library's guess stands.
constexpr std::uint64_t MAX_FRAME_WALK_BYTES = 1ull << 30;

// One tag of the file, as the reader walks them.
struct TagView {
  TagLib::PropertyMap props;
  std::function<Picture()> picture;          // empty: the tag kind holds no pictures
  std::optional<std::uint32_t> track, disc;  // numbers the tag stores as integers
};

class Quiet final : public TagLib::DebugListener {
public:
  void printMessage(const TagLib::String&) override {}
};

void silence_taglib() {
  static std::once_flag once;
  static Quiet quiet;
  std::call_once(once, [] { TagLib::setDebugListener(&quiet); });
}

std::string bytes_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

Picture id3v2_picture(TagLib::ID3v2::Tag* tag) {
  const TagLib::ID3v2::AttachedPictureFrame* first = nullptr;
  for (auto* frame : tag->frameList("APIC")) {
    auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!pic) continue;
    if (pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover)
      return bytes_of(pic->picture());
    if (!first) first = pic;
  }
  if (first) return bytes_of(first->picture());
  return std::nullopt;
}

Picture flac_picture(const TagLib::List<TagLib::FLAC::Picture*>& list) {
  for (auto* pic : list)
    if (pic->type() == TagLib::FLAC::Picture::FrontCover) return bytes_of(pic->data());
  if (!list.isEmpty()) return bytes_of(list.front()->data());
  return std::nullopt;
}

Picture ape_picture(TagLib::APE::Tag* tag) {
  const auto& items = tag->itemListMap();
  auto take = [](const TagLib::APE::Item& item) -> Picture {
    TagLib::ByteVector v = item.binaryData();
    int nul = v.find('\0');
    if (nul < 0) return std::nullopt;
    return bytes_of(v.mid(static_cast<unsigned>(nul) + 1));
  };
  auto front = items.find("COVER ART (FRONT)");
  if (front != items.end())
    if (auto p = take(front->second)) return p;
  for (const auto& [key, item] : items)
    if (key.startsWith("COVER ART"))
      if (auto p = take(item)) return p;
  return std::nullopt;
}

TagView id3v2_view(TagLib::ID3v2::Tag* tag) {
  return {tag->properties(), [tag] { return id3v2_picture(tag); }, {}, {}};
}
TagView id3v1_view(TagLib::ID3v1::Tag* tag) { return {tag->properties(), {}, {}, {}}; }
TagView ape_view(TagLib::APE::Tag* tag) {
  return {tag->properties(), [tag] { return ape_picture(tag); }, {}, {}};
}
TagView xiph_view(TagLib::Ogg::XiphComment* tag) {
  return {tag->properties(), [tag] { return flac_picture(tag->pictureList()); }, {}, {}};
}

std::optional<std::uint32_t> nonzero(int v) {
  if (v <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

TagView mp4_view(TagLib::MP4::Tag* tag) {
  TagView view{tag->properties(), {}, {}, {}};
  if (tag->contains("trkn")) view.track = nonzero(tag->item("trkn").toIntPair().first);
  if (tag->contains("disk")) view.disc = nonzero(tag->item("disk").toIntPair().first);
  view.picture = [tag]() -> Picture {
    if (!tag->contains("covr")) return std::nullopt;
    auto list = tag->item("covr").toCoverArtList();
    if (list.isEmpty()) return std::nullopt;
    return bytes_of(list.front().data());
  };
  return view;
}

// What a format gives: its file object (kept open while the views are used) and its tags,
// primary first.
struct Opened {
  std::unique_ptr<TagLib::File> file;
  std::vector<TagView> tags;
};

enum class Kind {
  none,
  mpeg,
  flac,
  vorbis,
  opus,
  speex,
  oggflac,
  mp4,
  wav,
  aiff,
  ape,
  mpc,
  wavpack,
  tta
};

Kind sniff_at(TagLib::IOStream& stream, long offset) {
  stream.seek(offset);
  TagLib::ByteVector head = stream.readBlock(64);
  stream.seek(0);
  auto at = [&](unsigned pos, const char* s) {
    return head.size() >= pos + std::strlen(s) && head.containsAt(s, pos);
  };
  if (at(0, "fLaC")) return Kind::flac;
  if (at(0, "OggS")) {
    if (head.find("OpusHead") >= 0) return Kind::opus;
    if (head.find("\x01vorbis") >= 0) return Kind::vorbis;
    if (head.find("Speex   ") >= 0) return Kind::speex;
    if (head.find("FLAC") >= 0) return Kind::oggflac;
    return Kind::none;
  }
  if (at(0, "RIFF") && at(8, "WAVE")) return Kind::wav;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return Kind::aiff;
  if (at(4, "ftyp")) return Kind::mp4;
  if (at(0, "MAC ")) return Kind::ape;
  if (at(0, "MPCK") || at(0, "MP+")) return Kind::mpc;
  if (at(0, "wvpk")) return Kind::wavpack;
  if (at(0, "TTA1")) return Kind::tta;
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
      (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0)
    return Kind::mpeg;
  return Kind::none;
}

// The size of the ID3v2 tag at `offset` (header, body and footer), or 0 when there is none.
long id3v2_size_at(TagLib::IOStream& stream, long offset) {
  stream.seek(offset);
  TagLib::ByteVector h = stream.readBlock(10);
  stream.seek(0);
  if (h.size() < 10 || !h.startsWith("ID3")) return 0;
  long body = 0;
  for (int i = 6; i < 10; ++i) {
    auto b = static_cast<unsigned char>(h[i]);
    if (b & 0x80) return 0;
    body = (body << 7) | b;
  }
  bool footer = static_cast<unsigned char>(h[5]) & 0x10;
  return 10 + body + (footer ? 10 : 0);
}

// What the content says the file is. ID3v2 tags can lead many formats, so the bytes after them
// decide; `id3_led` tells whether there was one.
Kind sniff(TagLib::IOStream& stream, bool& id3_led) {
  long offset = 0;
  id3_led = false;
  for (int tags = 0; tags < 4; ++tags) {
    long size = id3v2_size_at(stream, offset);
    if (size == 0) break;
    id3_led = true;
    offset += size;
  }
  return sniff_at(stream, offset);
}

Kind by_extension(const std::string& path) {
  std::string name(text::file_name(path));
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return Kind::none;
  std::string ext = text::to_lower(name.substr(dot + 1));
  static const std::array<std::pair<const char*, Kind>, 20> table{{
      {"mp3", Kind::mpeg},   {"mp2", Kind::mpeg},   {"aac", Kind::mpeg},  {"flac", Kind::flac},
      {"ogg", Kind::vorbis}, {"oga", Kind::vorbis}, {"opus", Kind::opus}, {"spx", Kind::speex},
      {"m4a", Kind::mp4},    {"m4b", Kind::mp4},    {"mp4", Kind::mp4},   {"alac", Kind::mp4},
      {"wav", Kind::wav},    {"aif", Kind::aiff},   {"aiff", Kind::aiff}, {"ape", Kind::ape},
      {"mpc", Kind::mpc},    {"wv", Kind::wavpack}, {"tta", Kind::tta},   {"aifc", Kind::aiff},
  }};
  for (const auto& [e, k] : table)
    if (ext == e) return k;
  return Kind::none;
}

template <class F>
std::unique_ptr<F> make(TagLib::IOStream* s) {
  return std::make_unique<F>(s, true, TagLib::AudioProperties::Average);
}

Opened open_kind(Kind kind, TagLib::IOStream* s) {
  using namespace TagLib;
  Opened o;
  auto* factory = ID3v2::FrameFactory::instance();
  switch (kind) {
    case Kind::mpeg: {
      auto f = std::make_unique<MPEG::File>(s, factory, true, AudioProperties::Average);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasID3v2Tag()) o.tags.push_back(id3v2_view(f->ID3v2Tag()));
      if (f->hasAPETag()) o.tags.push_back(ape_view(f->APETag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::flac: {
      auto f = std::make_unique<FLAC::File>(s, factory, true, AudioProperties::Average);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      auto* file = f.get();
      if (f->hasXiphComment()) {
        TagView v = xiph_view(f->xiphComment());
        v.picture = [file] { return flac_picture(file->pictureList()); };
        o.tags.push_back(v);
      }
      if (f->hasID3v2Tag()) o.tags.push_back(id3v2_view(f->ID3v2Tag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::vorbis: {
      auto f = make<Ogg::Vorbis::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->tag()) o.tags.push_back(xiph_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::opus: {
      auto f = make<Ogg::Opus::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->tag()) o.tags.push_back(xiph_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::speex: {
      auto f = make<Ogg::Speex::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->tag()) o.tags.push_back(xiph_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::oggflac: {
      auto f = make<Ogg::FLAC::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->tag()) o.tags.push_back(xiph_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::mp4: {
      auto f = make<MP4::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasMP4Tag()) o.tags.push_back(mp4_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::wav: {
      auto f = make<RIFF::WAV::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasID3v2Tag()) o.tags.push_back(id3v2_view(f->ID3v2Tag()));
      if (f->hasInfoTag()) o.tags.push_back({f->InfoTag()->properties(), {}, {}, {}});
      o.file = std::move(f);
      break;
    }
    case Kind::aiff: {
      auto f = make<RIFF::AIFF::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasID3v2Tag()) o.tags.push_back(id3v2_view(f->tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::ape: {
      auto f = make<APE::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasAPETag()) o.tags.push_back(ape_view(f->APETag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::mpc: {
      auto f = make<MPC::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasAPETag()) o.tags.push_back(ape_view(f->APETag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::wavpack: {
      auto f = make<WavPack::File>(s);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasAPETag()) o.tags.push_back(ape_view(f->APETag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::tta: {
      auto f = std::make_unique<TrueAudio::File>(s, factory, true, AudioProperties::Average);
      if (!f->isValid()) return o;  // tags of an invalid file are not safe to read
      if (f->hasID3v2Tag()) o.tags.push_back(id3v2_view(f->ID3v2Tag()));
      if (f->hasID3v1Tag()) o.tags.push_back(id3v1_view(f->ID3v1Tag()));
      o.file = std::move(f);
      break;
    }
    case Kind::none:
      break;
  }
  if (o.file && !o.file->isValid()) o = Opened{};
  return o;
}

// `key` is upper-case, as the map's keys are. A walk with plain comparisons: find() would build
// and upper-case a String for every look-up.
std::string first_text(const TagLib::PropertyMap& props, const char* key) {
  for (const auto& [name, values] : props) {
    if (name == key) return values.isEmpty() ? std::string() : values.front().to8Bit(true);
  }
  return {};
}

void fill_text(std::string& field, const TagLib::PropertyMap& props,
               std::initializer_list<const char*> keys) {
  if (!field.empty()) return;
  for (const char* key : keys) {
    field = text::trim(first_text(props, key));
    if (!field.empty()) return;
  }
}

void fill_number(std::optional<std::uint32_t>& field, const TagLib::PropertyMap& props,
                 std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (field) return;
    field = parse_tag_number(first_text(props, key));
  }
}

void apply_tag(TrackTags& out, const TagView& tag, bool with_picture) {
  const auto& p = tag.props;
  fill_text(out.title, p, {"TITLE"});
  fill_text(out.artist, p, {"ARTIST"});
  fill_text(out.album, p, {"ALBUM"});
  fill_text(out.genre, p, {"GENRE"});
  fill_text(out.album_artist, p, {"ALBUMARTIST", "ALBUM ARTIST"});
  if (!out.track) out.track = tag.track;
  if (!out.disc) out.disc = tag.disc;
  fill_number(out.track, p, {"TRACKNUMBER", "ITRK"});
  fill_number(out.disc, p, {"DISCNUMBER"});
  if (!out.year) {
    std::string date = first_text(p, "DATE"), year = first_text(p, "YEAR");
    out.year = parse_tag_year(date, year.empty() ? date : year);
  }
  if (with_picture && !out.picture && tag.picture) out.picture = tag.picture();
}

void apply_properties(TrackTags& out, const TagLib::AudioProperties* props, long file_size) {
  if (!props) return;
  int ms = props->lengthInMilliseconds();
  if (ms > 0) out.duration = ms / 1000.0;
  if (props->bitrate() > 0) {
    out.bitrate = static_cast<std::uint32_t>(props->bitrate());
  } else if (out.duration) {
    // The whole file's rate when the stream reports none.
    auto kbps =
        static_cast<std::uint32_t>(static_cast<double>(file_size) * 8.0 / *out.duration / 1000.0);
    if (kbps > 0) out.bitrate = kbps;
  }
}

// Without a Xing or VBRI header the tag library takes the length from the first frame's bit
// rate; a variable bit rate makes that wrong, so the frames are counted instead.
void correct_variable_length(TrackTags& out, TagLib::MPEG::File& file, TagStream& stream) {
  auto* props = file.audioProperties();
  if (!props || props->xingHeader()) return;
  const long first = file.firstFrameOffset();
  if (first < 0) return;
  const int fd = stream.descriptor();
  ReadAt read = [fd](std::uint64_t at, std::span<std::uint8_t> into) -> std::size_t {
    ssize_t n;
    do {
      n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(at));
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  };
  auto end = static_cast<std::uint64_t>(stream.length());
  if (file.hasID3v1Tag() && end >= 128) end -= 128;
  auto measured =
      measure_variable_mpeg(read, static_cast<std::uint64_t>(first), end, MAX_FRAME_WALK_BYTES);
  if (!measured) return;
  out.duration = measured->seconds;
  if (measured->kbps > 0) out.bitrate = measured->kbps;
}

bool adts_name(const std::string& path, Kind kind) {
  std::string name(text::file_name(path));
  auto dot = name.rfind('.');
  return kind == Kind::mpeg && dot != std::string::npos &&
         text::to_lower(name.substr(dot + 1)) == "aac";
}

void read_into(TrackTags& out, const std::string& path, bool with_picture) {
  auto fd = open_regular_file(path);
  if (!fd) return;
  TagStream stream(std::move(*fd));
  bool id3_led = false;
  Kind content = sniff(stream, id3_led);
  Kind guess = content != Kind::none ? content : by_extension(path);
  if (adts_name(path, guess) || (guess == Kind::mpeg && looks_like_adts(stream))) {
    // Raw AAC: the tag library finds the tags but not the audio properties.
    auto f = std::make_unique<TagLib::MPEG::File>(&stream, TagLib::ID3v2::FrameFactory::instance(),
                                                  false);
    if (auto info = read_adts_info(stream)) {
      out.duration = info->duration;
      out.bitrate = info->bitrate;
    }
    if (f->hasID3v2Tag()) apply_tag(out, id3v2_view(f->ID3v2Tag()), with_picture);
    if (f->hasAPETag()) apply_tag(out, ape_view(f->APETag()), with_picture);
    if (f->hasID3v1Tag()) apply_tag(out, id3v1_view(f->ID3v1Tag()), with_picture);
    return;
  }
  // The content first; the name only when the content says nothing, then MPEG for a file led by
  // an ID3v2 tag whatever its name.
  std::vector<Kind> kinds;
  if (content != Kind::none) {
    kinds.push_back(content);
  } else {
    if (Kind named = by_extension(path); named != Kind::none) kinds.push_back(named);
    if (id3_led && (kinds.empty() || kinds.front() != Kind::mpeg)) kinds.push_back(Kind::mpeg);
  }
  for (Kind kind : kinds) {
    stream.seek(0);
    Opened opened = open_kind(kind, &stream);
    if (!opened.file) continue;
    apply_properties(out, opened.file->audioProperties(), stream.length());
    if (kind == Kind::mpeg)
      correct_variable_length(out, static_cast<TagLib::MPEG::File&>(*opened.file), stream);
    for (const auto& tag : opened.tags) apply_tag(out, tag, with_picture);
    return;
  }
}

}  // namespace

std::optional<std::uint32_t> parse_tag_number(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || v == 0) return std::nullopt;
  // "n/N": the number and the total, as ID3v2 writes track and disc and many taggers copy.
  std::string_view rest(end, static_cast<std::size_t>(s.data() + s.size() - end));
  if (!rest.empty()) {
    if (rest.front() != '/' || rest.size() == 1) return std::nullopt;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return std::nullopt;
  }
  return v;
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (s.size() < at + n) return false;
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// The year of an ISO 8601 date that starts with it (YYYY, YYYY-MM, YYYY-MM-DD, YYYY-MM-DDThh...).
std::optional<std::uint32_t> iso_year(std::string_view s) {
  if (!digits(s, 0, 4)) return std::nullopt;
  auto year = static_cast<std::uint32_t>(std::stoi(std::string(s.substr(0, 4))));
  if (s.size() == 4) return year;
  if (s[4] != '-' || !digits(s, 5, 2) || two(s, 5) < 1 || two(s, 5) > 12) return std::nullopt;
  if (s.size() == 7) return year;
  if (s[7] != '-' || !digits(s, 8, 2) || two(s, 8) < 1 || two(s, 8) > 31) return std::nullopt;
  if (s.size() == 10 || s[10] == 'T' || s[10] == ' ') return year;
  return std::nullopt;
}

std::optional<std::uint32_t> in_range(std::optional<std::uint32_t> y) {
  if (y && *y >= 1000 && *y <= 2999) return y;
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_tag_year(const std::string& date, const std::string& year) {
  if (auto y = iso_year(date)) return in_range(y);
  if (auto y = iso_year(year)) return in_range(y);
  std::string head = year.substr(0, 4);
  if (head.size() == 4 && head[0] == '+') head[0] = '0';
  if (!digits(head, 0, 4)) return std::nullopt;
  return in_range(static_cast<std::uint32_t>(std::stoi(head)));
}

void apply_name_fallback(TrackTags& tags, const std::string& path) {
  if (!tags.title.empty()) return;
  std::string stem = text::lossy_utf8(text::file_stem(path));
  auto sep = stem.find(" - ");
  if (sep != std::string::npos && tags.artist.empty()) {
    tags.artist = text::trim(std::string_view(stem).substr(0, sep));
    tags.title = text::trim(std::string_view(stem).substr(sep + 3));
  } else {
    tags.title = std::move(stem);
  }
}

TrackTags read_track_tags(const std::string& path, bool with_picture) {
  silence_taglib();
  TrackTags out;
  try {
    read_into(out, path, with_picture);
  } catch (...) {
    // A fault in the tag library on a damaged file counts as no tags at all.
    out = TrackTags{};
  }
  apply_name_fallback(out, path);
  return out;
}

}  // namespace vd::playlist
