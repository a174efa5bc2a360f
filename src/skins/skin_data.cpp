/*
 * Turns skin archives and loose files into one map from key to bytes, and reads colours and names
 * out of text. A file's base name is lowered and mapped to a key by file_key, which both
 * add_skin_file and load_skin go through, so a folder and an archive follow the same naming.
 * Bitmaps are converted to PNG on the way in, while the two text files stay raw until the colour
 * parsers read them. The name functions keep the link between a skin's name and its ".wsz" file.
 * Nothing here keeps state between calls.
 */
#include "skins/skin_data.h"

#include <algorithm>
#include <array>

#include "skins/image.h"
#include "util/text.h"
#include "wrap/zip.h"

namespace vd::skins {

namespace {

constexpr std::array<std::string_view, 15> BITMAP_STEMS = {
    "main",    "text",    "eq_ex",   "posbar",   "volume",   "eqmain",   "pledit",  "numbers",
    "nums_ex", "balance", "shufrep", "titlebar", "cbuttons", "playpaus", "monoster"};

// Folds ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The key of a base name (already lower case) and whether it is a bitmap.
std::optional<std::pair<std::string, bool>> file_key(std::string_view lower) {
  // Text files keep their extension in the key, and Skins::state relies on that to tell them from
  // bitmaps.
  if (lower == "viscolor.txt" || lower == "pledit.txt") return std::pair{std::string(lower), false};
  // The last dot splits the name: "main.bmp" and "main.png" both give "main", while "main.old.bmp"
  // has the stem "main.old" and is refused.
  auto dot = lower.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view stem = lower.substr(0, dot), ext = lower.substr(dot + 1);
  if (ext != "bmp" && ext != "png") return std::nullopt;
  if (std::find(BITMAP_STEMS.begin(), BITMAP_STEMS.end(), stem) == BITMAP_STEMS.end())
    return std::nullopt;
  return std::pair{std::string(stem), true};
}

// Both separators count, as archives may carry either: "Blue\MAIN.BMP" gives "MAIN.BMP". A name
// that ends in a separator gives an empty base name, which has no key.
std::string_view base_name(std::string_view name) {
  auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_white(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

bool is_skin_file_name(std::string_view base) { return file_key(ascii_lower(base)).has_value(); }

bool add_skin_file(SkinFiles& files, std::string_view base, std::string_view bytes) {
  auto key = file_key(ascii_lower(base));
  if (!key) return false;
  if (!key->second) {
    files[key->first] = std::string(bytes);
    return true;
  }
  // Converted before the map is touched, so a bad bitmap leaves an earlier file of the same key in
  // place.
  auto png = skin_bitmap_to_png(bytes);
  if (!png) return false;
  files[key->first] = std::move(*png);
  return true;
}

Result<SkinFiles> load_skin(std::string bytes) {
  // Only the few files of the set are unpacked; the total cap bounds an archive of many copies.
  auto archive = zip::Archive::open(std::move(bytes), zip::Caps{4096, MAX_SKIN_ENTRY, 64u << 20});
  if (!archive) return fail(texts::NOT_A_SKIN);
  // Whether each key is a bitmap, and its entries in the archive's order.
  std::map<std::string, std::pair<bool, std::vector<std::size_t>>> candidates;
  // The first pass goes by names and declared sizes alone and unpacks nothing. An entry that is
  // too large is passed over and does not fail the whole skin.
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto entry = archive->entry(i);
    if (entry.folder || entry.declared_size > MAX_SKIN_ENTRY) continue;
    if (auto key = file_key(ascii_lower(base_name(entry.name)))) {
      auto& [bitmap, entries] = candidates[key->first];
      bitmap = key->second;
      entries.push_back(i);
    }
  }
  SkinFiles files;
  std::uint64_t pixels = 0;
  for (const auto& [key, found] : candidates) {
    const auto& [bitmap, entries] = found;
    // From the last entry back, stopping at the first usable one, so earlier duplicates are not
    // unpacked without need.
    for (auto i = entries.rbegin(); i != entries.rend(); ++i) {
      auto data = archive->read(*i);
      // Tested before the data: once the total cap is hit the whole skin fails, where an ordinary
      // unreadable entry only gives way to an earlier copy.
      if (archive->exhausted()) return fail(texts::TOO_MUCH_DATA);
      if (!data) continue;
      if (!bitmap) {
        files[key] = std::move(*data);
        break;
      }
      auto declared = skin_bitmap_pixels(*data);
      if (!declared) continue;
      // Counted before decoding, so the cap stops the work ahead of time. Two pictures of 2048 x
      // 2048 make exactly 8388608 and pass; one pixel more fails.
      pixels += *declared;
      if (pixels > MAX_SKIN_TOTAL_PIXELS) return fail(texts::TOO_MANY_PIXELS);
      if (auto png = skin_bitmap_to_png(*data)) {
        files[key] = std::move(*png);
        break;
      }
    }
  }
  if (!files.contains("main")) return fail(texts::NO_MAIN);
  return files;
}

// Drops leading '#' signs, needs six hex digits and ignores what follows them: "##00ff00aa" gives
// "#00ff00". The case of the digits is kept.
std::optional<std::string> parse_skin_colour(std::string_view value) {
  while (value.starts_with('#')) value.remove_prefix(1);
  if (value.size() < 6) return std::nullopt;
  for (char c : value.substr(0, 6))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return "#" + std::string(value.substr(0, 6));
}

// Lines without '=' are skipped, such as section headings. A value that does not parse leaves the
// colour as it was, be it the default or one from an earlier line; of several good ones the last
// wins.
PlaylistColors parse_pledit(std::string_view text) {
  PlaylistColors colors;
  while (!text.empty()) {
    std::string_view line = text::take_line(text);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii_lower(text::trim(line.substr(0, eq)));
    std::string value = text::trim(line.substr(eq + 1));
    if (key.empty()) continue;
    std::string* colour = key == "normal"       ? &colors.normal
                          : key == "current"    ? &colors.current
                          : key == "normalbg"   ? &colors.normal_bg
                          : key == "selectedbg" ? &colors.selected_bg
                                                : nullptr;
    if (colour) {
      if (auto c = parse_skin_colour(value)) *colour = *c;
    } else if (key == "font" && !value.empty() && value.size() < 60) {
      colors.font = value;
    }
  }
  return colors;
}

ojson playlist_colors_json(const PlaylistColors& c) {
  ojson out = ojson::object();
  out["normal"] = c.normal;
  out["current"] = c.current;
  out["normal_bg"] = c.normal_bg;
  out["selected_bg"] = c.selected_bg;
  out["font"] = c.font;
  return out;
}

// Takes the first three runs of digits as red, green and blue, whatever separates them: "24,33,41
// // text" gives "#182129".
std::optional<std::string> viscolor_line_colour(std::string_view line) {
  std::vector<unsigned> numbers;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < line.size() && runs < 3;) {
    if (line[i] < '0' || line[i] > '9') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // A run counts even when its value is refused, so "300,1,2,3" gives nothing and does not slide
    // on to 1,2,3.
    ++runs;
    std::string_view run = line.substr(start, i - start);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    // With leading zeros gone, more than three digits must exceed 255; refusing them here also
    // keeps stoul from overflowing.
    if (run.size() <= 3) {
      unsigned v = static_cast<unsigned>(std::stoul(std::string(run)));
      if (v <= 255) numbers.push_back(v);
    }
  }
  if (numbers.size() != 3) return std::nullopt;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "#";
  for (unsigned v : numbers) {
    out.push_back(HEX[v >> 4]);
    out.push_back(HEX[v & 15]);
  }
  return out;
}

// Lines without a colour take no place in the result, so an index counts colours found, not lines.
std::vector<std::string> viscolor_colours(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty() && out.size() < 24)
    if (auto c = viscolor_line_colour(text::take_line(text))) out.push_back(std::move(*c));
  return out;
}

std::optional<std::string> skin_name_of_entry(const std::filesystem::directory_entry& entry) {
  std::string name = text::lossy_utf8(entry.path().filename().string());
  // The length is checked first because size() - 4 would wrap around on a shorter name.
  if (name.size() < 4 || ascii_lower(name.substr(name.size() - 4)) != ".wsz") return std::nullopt;
  return name.substr(0, name.size() - 4);
}

std::string skin_name_from_path(const std::string& path) {
  std::string name = text::lossy_utf8(text::file_stem(text::file_name(path)));
  std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == ':' || c == '\0'; });
  name = text::trim(name);
  // The first 60 characters, counted as code points.
  std::size_t chars = 0, i = 0;
  for (; i < name.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so the loop stops on the first byte of
    // the 61st character and the cut never splits one.
    if ((static_cast<unsigned char>(name[i]) & 0xc0) != 0x80 && chars++ == 60) break;
  }
  name.resize(i);
  // "." and ".." would name no file inside the skins folder.
  if (name.empty() || is_white(name) || !is_valid_skin_name(name)) return "Skin";
  return name;
}

bool is_valid_skin_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given because the set contains NUL, at which a plain literal would end.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

}  // namespace vd::skins
