/*
 * Builds the record the pages draw from, out of the store in memory and a listing of the skins
 * folder. Name, version and bitmap keys are copied together under the skin lock; colours, look and
 * folder are read after it is released.
 */
#include <algorithm>
#include <system_error>

#include "skins/skins.h"
#include "util/text.h"

namespace vd {

namespace fs = std::filesystem;

ojson Skins::state() const {
  std::optional<std::string> current;
  std::uint64_t version;
  ojson bitmaps = ojson::array();
  {
    std::lock_guard skin(skin_mutex_);
    current = current_;
    version = version_;
    // The text files are told apart by their ".txt" keys.
    for (const auto& [key, bytes] : current ? files_ : defaults_)
      if (!key.ends_with(".txt")) bitmaps.push_back(key);
  }
  auto text_of = [](const std::optional<std::string>& bytes) {
    return bytes ? text::lossy_utf8(*bytes) : std::string();
  };
  // file takes the skin lock itself, so it is called only after the block above has let it go.
  auto vis = skins::viscolor_colours(text_of(file("viscolor.txt")));
  if (vis.size() < 24) {
    auto it = defaults_.find("viscolor.txt");
    auto builtin = skins::viscolor_colours(it == defaults_.end() ? std::string()
                                                                 : text::lossy_utf8(it->second));
    // Fills up from the same position: a skin with 20 colours keeps them and takes the built-in
    // ones from index 20 to 23.
    for (std::size_t i = vis.size(); i < builtin.size() && vis.size() < 24; ++i)
      vis.push_back(builtin[i]);
  }
  bool original = this->original();

  std::vector<std::pair<std::string, std::string>> names;  // lower case, name
  std::error_code ec;
  // A folder that is missing or unreadable sets ec and gives an empty list.
  fs::directory_iterator it(skins_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (auto name = skins::skin_name_of_entry(*it))
      names.emplace_back(text::to_lower(*name), *name);
  // Sorted by the lowered name, so "alpha" comes before "Beta", while the names keep their own
  // case.
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ojson installed = ojson::array();
  for (auto& n : names) installed.push_back(n.second);

  ojson out = ojson::object();
  out["look"] = original ? "original" : "classic";
  out["current"] = current ? ojson(*current) : ojson(nullptr);
  out["installed"] = std::move(installed);
  out["version"] = version;
  // Without a "pledit.txt" in either skin the text is empty and the defaults of PlaylistColors
  // remain.
  out["colors"] = skins::playlist_colors_json(skins::parse_pledit(text_of(file("pledit.txt"))));
  out["vis"] = vis;
  out["bitmaps"] = std::move(bitmaps);
  return out;
}

}  // namespace vd
