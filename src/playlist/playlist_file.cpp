/*
 * Turns M3U and PLS text into tracks and writes tracks back as M3U8. Bytes are decoded to UTF-8,
 * split into numbered lines, gathered as raw entries, and then resolved against the folder of the
 * list. For files, read_list and take_entry call each other when a list names another list,
 * sharing a chain of file identities that bounds the depth and stops loops. The import functions
 * use the same parsers but neither follow nested lists nor check lengths.
 */
#include "playlist/playlist_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "playlist/entry_limits.h"
#include "util/files.h"
#include "util/text.h"

namespace vd::playlist {
namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_start(std::string_view s) {
  std::string t = text::trim(s);
  if (t.empty()) return t;
  // trim() also cut the end; put the end back so only the start is trimmed.
  std::string all = text::lossy_utf8(s);
  std::size_t at = all.find(t);
  // The search misses only if trimming and lossy decoding render the text differently; the fully
  // trimmed text then has to do.
  return at == std::string::npos ? t : all.substr(at);
}

struct Line {
  std::string_view text;
  std::size_t number;  // counted from 1 as an editor counts: CR LF ends one line
};

// The lines are views into the given text, which must outlive them. Text without a final line
// break still yields its last line, and empty text yields one empty line.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0, number = 1;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back({text.substr(start, i - start), number});
      // CR LF gives an extra empty line under the same number: "a\r\nb" becomes "a" (1), "" (1),
      // "b" (2). The parsers skip empty lines, so only the numbering matters.
      bool cr_lf = i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n';
      if (!cr_lf) ++number;
      start = i + 1;
    }
  }
  return lines;
}

// An entry as the list wrote it, before it is resolved.
struct RawEntry {
  std::string text;
  std::string title;
  double duration = -1;
  std::size_t line = 0;
};

// Where the attributes of an #EXTINF line end: the first comma outside double quotes
// (group-title="A,B",Title), or the first comma at all when the quotes are unbalanced.
std::size_t attributes_end(std::string_view rest) {
  bool quoted = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '"')
      quoted = !quoted;
    else if (rest[i] == ',' && !quoted)
      return i;
  }
  // Still inside quotes at the end means a quote was never closed. For tag="A,B the loop finds
  // nothing, and the comma after A is taken.
  return quoted ? rest.find(',') : std::string_view::npos;
}

// from_chars takes no leading plus, so one is removed first. The whole text must be a number:
// "12s" gives none. "inf" and "nan" do parse here; playlist_entry_to_track filters them out by its
// finite check.
std::optional<double> parse_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Leading zeros are harmless, so "01" and "1" are the same index. An empty text, a trailing letter
// or a value beyond 32 bits gives none, which makes pls_entries ignore the key.
std::optional<std::uint32_t> parse_index(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool path_exists(const std::string& path) {
  // stat() would stop at the zero byte and answer for a different, shorter path.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string parent_folder(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The root is a component of its own, so an absolute and a relative path share no prefix in
// relative_path. "/a//b" gives "/", "a", "b"; ".." is kept as it stands.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) {
        std::string part = path.substr(start, i - start);
        if (part != "." || out.empty()) out.push_back(part);
      }
      start = i + 1;
    }
  }
  return out;
}

// Works on bytes, not characters, so a non-ASCII letter becomes several escapes and a space
// becomes %20. Slashes stay, and playlist_entry_to_track reverses this with percent_decode_bytes.
std::string file_url(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

}  // namespace

std::string decode_playlist_text(std::string_view bytes) {
  // The UTF-16 mark is looked for first, because such text has to be converted before the UTF-8
  // check means anything.
  if (auto wide = text::utf16_bom_to_utf8(bytes)) return std::move(*wide);
  bytes = text::drop_utf8_bom(bytes);
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 bytes equal their code points, so those from 0x80 up need exactly two UTF-8 bytes:
      // 0xE9 gives 0xC3 0xA9. Hence the doubled reserve.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

Result<std::vector<RawEntry>> m3u_entries(std::string_view content) {
  std::vector<RawEntry> entries;
  // Title and duration from the last #EXTINF line, waiting for the next location. Blank lines and
  // other comments don't clear them; another #EXTINF replaces them, and an entry uses them up.
  std::optional<std::pair<std::string, double>> pending;
  for (const Line& line : split_lines(content)) {
    std::string lead = trim_start(line.text);
    if (lead.starts_with("#EXT-X-")) return fail(LIVE_STREAM);
    if (lead.starts_with("#EXTINF:")) {
      std::string_view rest = std::string_view(lead).substr(8);
      std::size_t comma = attributes_end(rest);
      std::string_view head = rest.substr(0, comma);
      while (!head.empty() && ascii_space(head.front())) head.remove_prefix(1);
      std::size_t word_end = 0;
      while (word_end < head.size() && !ascii_space(head[word_end])) ++word_end;
      // Only the first word before the comma is the duration: 180 group-title="A,B",Song gives 180
      // and the title "Song". An unreadable one counts as -1, unknown.
      double duration = parse_decimal(head.substr(0, word_end)).value_or(-1.0);
      std::string title =
          comma == std::string_view::npos ? std::string() : text::trim(rest.substr(comma + 1));
      pending = std::make_pair(std::move(title), duration);
      continue;
    }
    if (lead.empty() || text::trim(lead).empty() || lead.starts_with("#")) continue;
    auto [title, duration] = pending.value_or(std::make_pair(std::string(), -1.0));
    // The line is stored untrimmed, since spaces at its ends may belong to the file name;
    // playlist_entry_to_track tries that spelling first.
    entries.push_back({std::string(line.text), std::move(title), duration, line.number});
    pending.reset();
  }
  return entries;
}

std::vector<RawEntry> pls_entries(std::string_view content) {
  struct Entry {
    std::string file, title, length;
    std::size_t line = 0;
  };
  // Keyed by the number in the key, so File, Title and Length lines may come in any order and the
  // result follows the numbers, not the lines. A repeated key overwrites the earlier value.
  std::map<std::uint32_t, Entry> entries;
  for (const Line& line : split_lines(content)) {
    // Splitting at the first equals sign keeps later ones in the value, as in an address with a
    // query.
    std::size_t eq = line.text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lower(text::trim(line.text.substr(0, eq)));
    std::string value = text::trim(line.text.substr(eq + 1));
    for (auto [prefix, field] : {std::pair{"file", &Entry::file}, std::pair{"title", &Entry::title},
                                 std::pair{"length", &Entry::length}}) {
      std::string_view k = key;
      if (!k.starts_with(prefix)) continue;
      if (auto n = parse_index(k.substr(std::string_view(prefix).size()))) {
        entries[*n].*field = value;
        // Skip notes point at the line of the location, not at that of the title or length.
        if (field == &Entry::file) entries[*n].line = line.number;
        break;
      }
    }
  }
  std::vector<RawEntry> out;
  for (auto& [n, e] : entries) {
    // A number that has only a title or length names nothing to play.
    if (e.file.empty()) continue;
    double duration = parse_decimal(e.length).value_or(-1.0);
    out.push_back({std::move(e.file), std::move(e.title), duration, e.line});
  }
  return out;
}

std::vector<Track> to_tracks(const std::vector<RawEntry>& entries, const std::string& folder) {
  std::vector<Track> tracks;
  for (const auto& e : entries)
    tracks.push_back(playlist_entry_to_track(e.text, e.title, e.duration, folder));
  return tracks;
}

// Checked before the entry is resolved, so that a huge line is never copied and split again.
const char* written_too_long(std::string_view entry) {
  std::string t = text::trim(entry);
  std::string scheme = ascii_lower(std::string_view(t).substr(0, 8));
  // A file address gets the larger limit because an escaped byte takes three characters;
  // take_entry measures the decoded path again with entry_too_long.
  bool address = scheme.starts_with("http://") || scheme.starts_with("https://") ||
                 scheme.starts_with("file://");
  return location_too_long(address, t.size());
}

// Device and inode identify a file however its path is spelled, so a list reached through a link
// or a different route is still recognised.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The lists being read, outermost first, so that a list naming one of them is not read again.
using ListChain = std::vector<FileId>;

Result<std::vector<Track>> read_list(const std::string& path, ListChain& chain);

// Appends to `out` either one track or all tracks of a nested list, in place, so order is kept.
// Any failure becomes a note and costs this entry alone, not the list around it.
void take_entry(const RawEntry& e, const std::string& list, const std::string& folder,
                ListChain& chain, std::vector<Track>& out) {
  auto note = [&](std::string_view why) {
    note_skipped_entry(text::lossy_utf8(list) + " line " + std::to_string(e.line), why);
  };
  if (const char* why = written_too_long(e.text)) return note(why);
  Track track = playlist_entry_to_track(e.text, e.title, e.duration, folder);
  if (const char* why = entry_too_long(track)) return note(why);
  const std::string* path = track.path();
  if (!path || !is_list_file(*path)) {
    out.push_back(std::move(track));
    return;
  }
  auto id = file_id(*path);
  if (id && std::find(chain.begin(), chain.end(), *id) != chain.end())
    return note(LIST_ALREADY_READ);
  // The chain already holds the list being read. With a limit of 3 the outermost list (size 1) may
  // open a second and that one a third; at size 3 a further list is refused.
  if (chain.size() >= MAX_LIST_DEPTH) return note(LISTS_TOO_DEEP);
  auto nested = read_list(*path, chain);
  if (!nested) return note(nested.error());
  for (auto& t : *nested) out.push_back(std::move(t));
}

Result<std::vector<Track>> read_list(const std::string& path, ListChain& chain) {
  std::string name = text::lossy_utf8(text::file_name(path));
  auto failed = [&](const std::string& reason) { return fail(name + ": " + reason); };
  std::string content;
  {
    // The raw bytes live only in this block and are freed before parsing starts.
    auto bytes = read_regular_file(path, MAX_PLAYLIST_BYTES, TOO_BIG);
    if (!bytes) return failed(bytes.error());
    content = decode_playlist_text(*bytes);
  }
  auto entries = ascii_lower(text::file_name(path)).ends_with(".pls")
                     ? Result<std::vector<RawEntry>>(pls_entries(content))
                     : m3u_entries(content);
  if (!entries) return failed(entries.error());
  // Pushed even when the identity can't be had, because the chain's size is the depth and
  // pop_back() below expects an element. The error returns above come before the push, so they
  // leave the chain balanced.
  chain.push_back(file_id(path).value_or(FileId{}));
  // Entries of a nested list resolve against that list's own folder, not the outermost one.
  const std::string folder = parent_folder(path);
  std::vector<Track> tracks;
  for (const auto& e : *entries) take_entry(e, path, folder, chain, tracks);
  chain.pop_back();
  return tracks;
}

}  // namespace

bool is_list_file(std::string_view path) {
  std::string_view name = text::file_name(path);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext = ascii_lower(name.substr(dot + 1));
  return std::find(LIST_FILE_EXTENSIONS.begin(), LIST_FILE_EXTENSIONS.end(), ext) !=
         LIST_FILE_EXTENSIONS.end();
}

Result<std::vector<Track>> read_playlist_file(const std::string& path) {
  ListChain chain;
  return read_list(path, chain);
}

Result<std::vector<Track>> import_m3u(std::string_view content, const std::string& folder) {
  auto entries = m3u_entries(content);
  if (!entries) return std::move(entries).take_error();
  return to_tracks(*entries, folder);
}

std::vector<Track> import_pls(std::string_view content, const std::string& folder) {
  return to_tracks(pls_entries(content), folder);
}

std::string percent_decode_bytes(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present: "%2G" or a "%4" at the end is copied as written. "%20" gives 2
    // * 16 + 0 = 32, a space. The result may be invalid UTF-8, so the caller repairs it.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Track playlist_entry_to_track(std::string_view entry, std::string_view title, double duration,
                              const std::string& folder) {
  std::string t = text::trim(entry);
  std::string lower = ascii_lower(t);
  // Web addresses leave here, so the duration isn't applied to them.
  if (lower.starts_with("http://") || lower.starts_with("https://"))
    return track_from_url(title, t);

  std::string path;
  if (t.starts_with("file://")) {
    std::string_view rest = std::string_view(t).substr(7);
    if (rest.size() >= 9 && rest.starts_with("localhost")) rest.remove_prefix(9);
    path = resolve_entry_path(folder, text::lossy_utf8(percent_decode_bytes(rest)));
  } else {
    std::string slashed = t;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    // The trimmed spelling stands if no candidate exists. The order matters, as a backslash is a
    // legal character in a file name: in folder /m, b\c.mp3 is first sought under that very name
    // and only then as /m/b/c.mp3.
    path = resolve_entry_path(folder, t);
    for (std::string_view candidate : {entry, std::string_view(t), std::string_view(slashed)}) {
      std::string p = resolve_entry_path(folder, candidate);
      if (path_exists(p)) {
        path = p;
        break;
      }
    }
  }
  bool exists = path_exists(path);
  Track track = track_from_path(path);
  if (!title.empty()) split_artist_title(track, title);
  if (std::isfinite(duration) && duration > 0) track.duration = duration;
  // An absent file still gives a track, only marked as missing.
  track.missing = !exists;
  return track;
}

std::string resolve_entry_path(const std::string& folder, std::string_view entry) {
  std::string joined =
      !entry.empty() && entry.front() == '/'
          ? std::string(entry)
          : (folder.empty() ? std::string(entry) : folder + "/" + std::string(entry));
  bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string> kept;
  std::size_t start = 0;
  // The end of the text counts as a slash, so the last part is handled in the loop too.
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i != joined.size() && joined[i] != '/') continue;
    std::string part = joined.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Each ".." removes the part before it, and at the root it does nothing: /m/x with ../a.mp3
      // gives /m/a.mp3, and /m with ../../a.mp3 gives /a.mp3.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string relative_path(const std::string& folder, const std::string& path) {
  auto f = components(folder);
  auto p = components(path);
  // Counts the shared leading components. From /m/lists to /m/a/b.mp3 they are "/" and "m", so one
  // ".." leaves "lists" and the result is ../a/b.mp3. Equal paths give an empty text, which
  // write_m3u8 replaces with a file address.
  std::size_t n = 0;
  while (n < f.size() && n < p.size() && f[n] == p[n]) ++n;
  std::string out;
  auto add = [&](const std::string& part) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  };
  for (std::size_t i = n; i < f.size(); ++i) add("..");
  for (std::size_t i = n; i < p.size(); ++i) add(p[i]);
  return out;
}

std::string write_m3u8(const std::vector<Track>& tracks, const std::optional<std::string>& folder) {
  std::string out = "#EXTM3U\n";
  for (const Track& track : tracks) {
    // Rounded to whole seconds; -1 stands for unknown and reads back as no duration.
    long long seconds = track.duration && std::isfinite(*track.duration)
                            ? static_cast<long long>(std::round(*track.duration))
                            : -1;
    std::string display =
        one_line(track.artist.empty() ? track.title : track.artist + " - " + track.title);
    std::string location;
    if (const std::string* path = track.path()) {
      location = text::lossy_utf8(folder ? relative_path(*folder, *path) : *path);
      // A name that would not survive as a line of its own (a line break, white space at an
      // end, nothing at all) is written as a file address instead.
      if (location.empty() || location.find_first_of("\r\n") != std::string::npos ||
          text::trim(location) != location)
        location = file_url(*path);
    } else {
      location = one_line(track.location());
    }
    out += "#EXTINF:" + std::to_string(seconds) + "," + display + "\n";
    // A location starting with "#" would be skipped as a comment on reading. "./#1.mp3" avoids
    // that, and resolve_entry_path drops the dot again.
    out += (location.starts_with("#") ? "./" : "") + location + "\n";
  }
  return out;
}

}  // namespace vd::playlist
