/*
 * Reads visualizer packages from disk, drops the invalid ones and maps request paths to files
 * inside the rest. A scan goes through both roots, parses the manifest.json of each subfolder and
 * keeps one row per id; a lookup then works on such a listing and doesn't read the manifests
 * again. The same path rules check a manifest's entry during the scan and the requested path
 * during the lookup.
 */
#include "visualizers/package.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include <glib.h>

#include "util/files.h"
#include "util/text.h"
#include "visualizers/strict_json.h"

namespace vd::vis {

namespace fs = std::filesystem;

namespace {

// This is also the list of what may be served: clean_vis_path refuses a path whose extension isn't
// here. The keys must be lower case, since the lookup lower-cases the extension first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> SERVED = {{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"wasm", "application/wasm"},
    {"woff2", "font/woff2"},
    {"glsl", "text/plain; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},
}};
constexpr std::string_view PLAIN = "text/plain; charset=utf-8";

// The text after the last dot of the file name decides, so "app.min.JS" counts as "js".
std::optional<std::string_view> served_type(std::string_view path) {
  auto name = text::file_name(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = text::to_lower(name.substr(dot + 1));
  for (const auto& [e, type] : SERVED)
    if (e == ext) return type;
  return std::nullopt;
}

bool set_text(const json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool set_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool set_api(const json& v, std::uint32_t& out) {
  if (!v.is_number_unsigned() && !v.is_number_integer()) return false;
  // The JSON library counts unsigned numbers as integers too, so one past the int64 range reads as
  // negative here. It is refused either way, as it lies above the 32-bit limit.
  if (v.is_number_integer() && v.get<std::int64_t>() < 0) return false;
  auto n = v.get<std::uint64_t>();
  if (n > 0xffffffffu) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

// The order is fixed: an index here is the position in a manifest's array form and the case number
// in set_field. The first three fields are required.
constexpr std::array<const char*, 9> FIELDS = {"id",    "name", "version", "author", "description",
                                               "entry", "api",  "publish", "markets"};

Status set_field(Manifest& m, std::size_t i, const json& v) {
  bool ok = false;
  switch (i) {
    case 0:
      ok = set_text(v, m.id);
      break;
    case 1:
      ok = set_text(v, m.name);
      break;
    case 2:
      ok = set_text(v, m.version);
      break;
    case 3:
      ok = set_text(v, m.author);
      break;
    case 4:
      ok = set_text(v, m.description);
      break;
    case 5:
      ok = set_text(v, m.entry);
      break;
    case 6:
      ok = set_api(v, m.api);
      break;
    case 7:
      ok = set_bool(v, m.publish);
      break;
    default:
      ok = set_bool(v, m.markets);
      break;
  }
  if (!ok) return fail(std::string("invalid type for \"") + FIELDS[i] + "\"");
  return {};
}

}  // namespace

// An array gives the fields by position: ["clock", "Clock", "1.0"] sets id, name and version and
// leaves the rest at their defaults. With two values, FIELDS[2] names "version" as the missing
// one.
Result<Manifest> manifest_from_json(const json& value) {
  Manifest m;
  if (value.is_array()) {
    if (value.size() < 3)
      return fail("missing field \"" + std::string(FIELDS[value.size()]) + "\"");
    for (std::size_t i = 0; i < value.size() && i < FIELDS.size(); ++i)
      if (auto s = set_field(m, i, value[i]); !s) return std::move(s).take_error();
    return m;
  }
  if (!value.is_object()) return fail("expected a JSON object");
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    auto it = value.find(FIELDS[i]);
    if (it == value.end()) {
      // A missing optional field keeps its default from Manifest. One that is present but null is
      // a type error, not a missing field.
      if (i < 3) return fail(std::string("missing field \"") + FIELDS[i] + "\"");
      continue;
    }
    if (auto s = set_field(m, i, *it); !s) return std::move(s).take_error();
  }
  return m;
}

Result<Manifest> parse_manifest(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return std::move(value).take_error();
  // Checked here because manifest_from_json stops after the ninth value and would ignore the rest.
  if (value->is_array() && value->size() > FIELDS.size())
    return fail("too many values in the manifest");
  return manifest_from_json(*value);
}

bool valid_visualizer_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::optional<Manifest> read_manifest(const fs::path& folder) {
  auto text = read_whole_file(folder / "manifest.json");
  if (!text) return std::nullopt;
  auto m = parse_manifest(*text);
  if (!m) return std::nullopt;
  std::string name = folder.filename().string();
  if (!text::is_valid_utf8(name)) return std::nullopt;
  // The id must equal the folder name, so two packages in one root can't share an id.
  if (!valid_visualizer_id(m->id) || m->id != name) return std::nullopt;
  // Only the form of the entry is checked: the file need not exist, and the manifest keeps the
  // path as written, not the cleaned one.
  if (!clean_vis_path(m->entry)) return std::nullopt;
  return std::move(*m);
}

// Rebuilds the path from its parts, so "js\.//app.js" becomes "js/app.js". A ".." is refused even
// where it would stay inside the folder, as in "a/../b.js".
std::optional<std::string> clean_vis_path(std::string_view path) {
  std::string kept;
  std::size_t start = 0;
  if (path.find('\0') != std::string_view::npos || path.find(':') != std::string_view::npos)
    return std::nullopt;
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return std::nullopt;  // a root
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!kept.empty()) kept += '/';
    kept += part;
  }
  // A path such as "." or "//" with no real part leaves nothing here and is refused; the extension
  // is tested on the joined result.
  if (kept.empty() || !text::is_valid_utf8(kept) || !served_type(kept)) return std::nullopt;
  return kept;
}

// A part that isn't a plain number counts as 0 and keeps its place: "1.2-beta" gives 1, 2, 0, and
// an empty text gives a single 0. One leading '+' per part is skipped.
std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    auto end = version.find_first_of(".-", start);
    auto part =
        version.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part[0] == '+') part.remove_prefix(1);
    std::uint64_t n = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      auto d = static_cast<std::uint64_t>(c - '0');
      // Tests before multiplying, since n * 10 + d would wrap around silently.
      // 18446744073709551615 still passes; one more makes the part 0.
      if (n > (UINT64_MAX - d) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + d;
    }
    parts.push_back(ok ? n : 0);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// The arguments are swapped to ask whether b sorts before a. Parts compare as numbers, so "1.10"
// is newer than "1.9"; with an equal start the longer one wins, so "1.0.0" is newer than "1.0".
bool visualizer_version_newer(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  return std::lexicographical_compare(pb.begin(), pb.end(), pa.begin(), pa.end());
}

std::string vis_mime_type(std::string_view path) {
  return std::string(served_type(path).value_or(PLAIN));
}

VisualizerRoots visualizer_dirs(const std::string& resource_dir,
                                const std::optional<std::string>& data_dir) {
  VisualizerRoots roots;
  roots.builtin =
      resource_dir.empty() ? fs::path("visualizers") : fs::path(resource_dir) / "visualizers";
  // An empty data folder counts as none; the root then stays empty and scan_root skips it.
  if (data_dir && !data_dir->empty()) roots.downloaded = fs::path(*data_dir) / "visualizers";
  return roots;
}

namespace {

// GLib lower-cases letters beyond ASCII too. Its string is allocated and must go back through
// g_free, which accepts null.
std::string sort_key(const std::string& name) {
  gchar* folded = g_utf8_strdown(name.c_str(), static_cast<gssize>(name.size()));
  std::string key = folded ? folded : name;
  g_free(folded);
  return key;
}

// Merges one root into the rows gathered so far, so the order of the calls decides who keeps a
// tie.
void scan_root(const fs::path& root, bool builtin, std::vector<InstalledVisualizer>& rows) {
  if (root.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    auto manifest = read_manifest(it->path());
    // Skipped before the versions are compared, so a package with api 2 or higher can't push out
    // an older one that is usable.
    if (!manifest || manifest->api >= 2) continue;
    auto same = std::find_if(rows.begin(), rows.end(),
                             [&](const auto& r) { return r.manifest.id == manifest->id; });
    // Only a strictly newer version replaces a row: a downloaded 1.2 leaves a built-in 1.2 in
    // place, while 1.3 takes over the whole row, with its folder and builtin flag.
    if (same == rows.end()) {
      rows.push_back({std::move(*manifest), it->path(), builtin});
    } else if (visualizer_version_newer(manifest->version, same->manifest.version)) {
      *same = {std::move(*manifest), it->path(), builtin};
    }
  }
}

}  // namespace

std::vector<InstalledVisualizer> scan_visualizers(const VisualizerRoots& roots) {
  std::vector<InstalledVisualizer> rows;
  scan_root(roots.builtin, true, rows);
  scan_root(roots.downloaded, false, rows);
  std::vector<std::pair<std::string, InstalledVisualizer>> keyed;
  // The key is built once per row, not in each comparison. std::move only casts here, so the name
  // is still intact when sort_key reads it.
  for (auto& r : rows) keyed.emplace_back(sort_key(r.manifest.name), std::move(r));
  // Stable, so rows whose lower-cased names are equal keep their order from the scan.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  rows.clear();
  for (auto& [key, r] : keyed) rows.push_back(std::move(r));
  return rows;
}

ojson visualizer_info(const InstalledVisualizer& row) {
  const auto& m = row.manifest;
  ojson o = ojson::object();
  o["id"] = m.id;
  o["name"] = m.name;
  o["version"] = m.version;
  o["author"] = m.author;
  o["description"] = m.description;
  o["entry"] = m.entry;
  o["api"] = m.api;
  // These two are written only when they differ from the defaults, so a reader must take a missing
  // publish as true and a missing markets as false.
  if (!m.publish) o["publish"] = false;
  if (m.markets) o["markets"] = true;
  o["builtin"] = row.builtin;
  return o;
}

std::optional<ResolvedFile> resolve_vis_file(const std::vector<InstalledVisualizer>& listing,
                                             std::string_view path) {
  while (!path.empty() && path[0] == '/') path.remove_prefix(1);
  // "clock/js/app.js" splits into the id "clock" and the path "js/app.js"; a path without a slash
  // names no file and is refused.
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto id = path.substr(0, slash);
  auto row = std::find_if(listing.begin(), listing.end(),
                          [&](const auto& r) { return r.manifest.id == id; });
  if (row == listing.end()) return std::nullopt;
  auto clean = clean_vis_path(path.substr(slash + 1));
  if (!clean) return std::nullopt;
  std::error_code ec;
  fs::path file = row->folder / *clean;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  // The file, with every link followed, must still lie inside the package folder.
  fs::path real_folder = fs::canonical(row->folder, ec);
  if (ec) return std::nullopt;
  // Both sides are resolved, because the package folder may itself be reached through a link, and
  // comparing a resolved path with an unresolved one would reject its own files.
  fs::path real_file = fs::canonical(file, ec);
  if (ec) return std::nullopt;
  auto rel = real_file.lexically_relative(real_folder);
  // A file outside the folder gives a relative path that starts with "..", and an empty one means
  // that no relative path exists.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  // The type follows the requested name, not the name of a link's target.
  return ResolvedFile{real_file, vis_mime_type(*clean)};
}

}  // namespace vd::vis
