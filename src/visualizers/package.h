#pragma once
// Visualizer packages: the manifest, the paths a package may serve, the version rule, and the
// listing of the two visualizer roots.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vd::vis {

struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string entry = "index.html";
  std::uint32_t api = 1;
  bool publish = true;
  bool markets = false;
};

// Reads a manifest (or a catalog entry's manifest fields) from a parsed JSON object or array.
// Keys it does not know are ignored and left to the caller. The error says what is wrong.
Result<Manifest> manifest_from_json(const json& value);
// Parses manifest text; a key given twice is refused. The error is the JSON reader's text.
Result<Manifest> parse_manifest(std::string_view text);

// 1 to 64 bytes of a-z, 0-9 and '-'.
bool valid_visualizer_id(std::string_view id);

// The folder's manifest.json when the package is valid (id rule, folder name, entry path).
std::optional<Manifest> read_manifest(const std::filesystem::path& folder);

// A relative path of plain components with a served extension; '/' and '\' both separate,
// "." is dropped; "..", a root, a drive, NUL and ':' are refused.
std::optional<std::string> clean_vis_path(std::string_view path);

std::vector<std::uint64_t> version_parts(std::string_view version);
bool visualizer_version_newer(std::string_view a, std::string_view b);

std::string vis_mime_type(std::string_view path);

// The built-in root (resource folder + "visualizers", the relative "visualizers" without one)
// and the downloaded root (data folder + "visualizers", empty without a data folder).
struct VisualizerRoots {
  std::filesystem::path builtin;
  std::filesystem::path downloaded;
};
VisualizerRoots visualizer_dirs(const std::string& resource_dir,
                                const std::optional<std::string>& data_dir);

struct InstalledVisualizer {
  Manifest manifest;
  std::filesystem::path folder;
  bool builtin = false;
};

// Both roots, built-in first; the strictly newer version wins a shared id; sorted by the
// lower-cased name. Unreadable roots and packages only drop rows.
std::vector<InstalledVisualizer> scan_visualizers(const VisualizerRoots& roots);

// The VisualizerInfo record of a row.
ojson visualizer_info(const InstalledVisualizer& row);

struct ResolvedFile {
  std::filesystem::path file;
  std::string content_type;
};
// "<id>/<relative path>" (leading '/' dropped) to an existing regular file that lies inside the
// package folder once links are followed.
std::optional<ResolvedFile> resolve_vis_file(const std::vector<InstalledVisualizer>& listing,
                                             std::string_view path);

}  // namespace vd::vis
