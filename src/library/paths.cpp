/*
 * Classifies paths and turns them into displayable text, working on the string and not on the
 * disk. Paths are treated as raw bytes split at '/', so symbolic links and ".." are not resolved.
 * is_valid_utf8 and path_text share one decoder and therefore agree on which bytes are valid.
 */
#include "library/paths.h"

#include <algorithm>
#include <vector>

#include "library/texts.h"
#include "playlist/playlist_file.h"

namespace vd::library {
namespace {

// Splits "/music//a/./b/" into "/", "music", "a", "b". The root is a part of its own, which keeps
// "/a" apart from "a". The views point into `path` and must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') out.push_back("/");
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j;
  }
  return out;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// Length of the UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t n;
  unsigned min;
  unsigned cp;
  if ((b & 0xe0) == 0xc0) {
    n = 2, min = 0x80, cp = b & 0x1f;
  } else if ((b & 0xf0) == 0xe0) {
    n = 3, min = 0x800, cp = b & 0x0f;
  } else if ((b & 0xf8) == 0xf0) {
    n = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and the loop below must not read past
  // it.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
  // U+10FFFF and surrogates. E2 82 AC passes: 2, then 130, then 8364, which is U+20AC.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

bool is_under(std::string_view path, std::string_view folder) {
  auto p = components(path);
  auto f = components(folder);
  // The std::equal below reads as many parts from `p` as `f` has, so this test has to come first.
  // Whole parts are compared: "/music2/a" is not under "/music", but a folder is under itself.
  if (f.size() > p.size()) return false;
  return std::equal(f.begin(), f.end(), p.begin());
}

std::string lowercase_extension(std::string_view path) {
  // Only the last part counts, so the dot in "/a.b/c" gives no extension.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

bool is_audio_file(std::string_view path) {
  return contains(AUDIO_FILE_EXTENSIONS, lowercase_extension(path));
}

bool is_playlist_file(std::string_view path) { return playlist::is_list_file(path); }

bool is_skipped_dir_name(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  auto slash = name.rfind('/');
  auto last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // "." and ".." begin with a dot but are not hidden names.
  if (last != "." && last != ".." && !last.empty() && last[0] == '.') return true;
  return contains(SKIPPED_FOLDER_EXTENSIONS, lowercase_extension(last));
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto n = utf8_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string path_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto n = utf8_length(bytes, i);
    if (n == 0) {
      // Each invalid byte becomes one U+FFFD and decoding resumes at the next byte, so 61 FF 62
      // gives "a", the replacement, "b". The result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string file_name_text(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Paths that end in no real name give an empty text.
  if (name == "/" || name == "." || name == "..") return {};
  return path_text(name);
}

}  // namespace vd::library
