#pragma once
// Named window layouts kept in the settings under "layouts" and "defaultLayout", and the
// first-run default layout. Nothing is cached: every operation reads the settings afresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"
#include "windows/geometry.h"

namespace vd::windows {

inline constexpr const char* LAYOUTS_KEY = "layouts";
inline constexpr const char* DEFAULT_LAYOUT_KEY = "defaultLayout";
inline constexpr const char* NAME_NEEDED = "Give the layout a name.";
inline constexpr const char* DEFAULT_LAYOUT_NAME = "Varno Durav";
inline constexpr const char* DEFAULT_VISUALIZER = "tolvik";
inline constexpr std::size_t NAME_CHARS = 40;

struct Layout {
  std::string name;
  std::vector<Placed> windows;
};

std::string no_layout_text(std::string_view name);
bool same_name(std::string_view a, std::string_view b);  // ASCII letter case ignored
std::optional<std::string> clean_name(std::string_view text);

json layout_json(const Layout& layout);
Result<Layout> read_layout(const json& value);
std::vector<Layout> read_layouts(const Settings& settings);
std::optional<std::string> read_default_layout(const Settings& settings);

ojson list_layouts(const Settings& settings);
Result<std::string> save_layout(shell::App& app, Settings& settings, std::string_view name);
Status delete_layout(Settings& settings, std::string_view name);
Status set_default_layout(Settings& settings, std::optional<std::string> name);
Status apply_layout(shell::App& app, std::string_view name);
void place_windows(shell::App& app, const std::vector<Placed>& placements);
Rect fit_to_monitors(const Rect& rect, const std::vector<Rect>& monitors);

std::vector<Placed> build_default_layout(const Rect& area);
void first_run_defaults(shell::App& app);
using Wait = std::function<void(std::chrono::milliseconds)>;
// The start-up task: first-run defaults, then the launch layout after `wait` (300 ms).
void restore_startup_layout(shell::App& app, const Wait& wait);

void add_layout_commands(commands::Table& table);

}  // namespace vd::windows
