/*
 * Prepares a starting window arrangement on the first start and brings back the default layout on
 * every start. restore_startup_layout runs first_run_defaults before it reads the default's name,
 * so a new profile already finds the layout just written for it. The two steps share nothing but
 * the settings.
 */
#include <cmath>
#include <cstdio>

#include "windows/layouts.h"

namespace vd::windows {

namespace {

bool holds(const Settings& settings, const char* key) { return !settings.get(key).is_null(); }

}  // namespace

// For a 1920x1080 area b is 1040, so c = floor((1040 - 232) / 2) = 404, the block is 232 + 404 +
// 404 = 1040 high, and its corner lands at (375, 20). The limits join up: 1078 is 232 + 2 * 423
// and 872 is 232 + 2 * 320. Below 872 two rows of at least 320 no longer fit, so the library row
// goes.
std::vector<Placed> build_default_layout(const Rect& area) {
  double b = area.h - 40;
  double c = 0;
  bool library_row = true;
  if (b >= 1078) {
    c = 423;
  } else if (b >= 872) {
    c = std::floor((b - 232) / 2);
  } else {
    c = std::min(423.0, std::max(320.0, b - 232));
    library_row = false;
  }
  double block = 232 + c + (library_row ? c : 0);
  // The outer max pins the block to the area's left and top edges when it is larger than the area;
  // centring alone would push its corner outside.
  double ox = std::max(area.x + (area.w - 1170) / 2, area.x);
  double oy = std::max(area.y + (area.h - block) / 2, area.y);
  double X = std::round(ox), Y = std::round(oy);
  std::vector<Placed> out = {
      {"main", X, Y, 550, 232},
      {"playlist", X + 550, Y, 620, 232},
      {"visualizer", X, Y + 232, 550, c},
      {"durav", X + 550, Y + 232, 620, c},
  };
  if (library_row) out.push_back({"library", X, Y + 232 + c, 880, c});
  return out;
}

void first_run_defaults(shell::App& app) {
  auto& settings = app.states().get<Settings>();
  if (holds(settings, "welcomed")) return;
  (void)settings.set("welcomed", true);
  if (holds(settings, LAYOUTS_KEY) || holds(settings, DEFAULT_LAYOUT_KEY) ||
      holds(settings, "look"))
    return;
  auto area = primary_monitor_rect(app);
  if (!area) return;
  Layout layout{DEFAULT_LAYOUT_NAME, build_default_layout(*area)};
  (void)settings.set(LAYOUTS_KEY, json::array({layout_json(layout)}));
  (void)settings.set(DEFAULT_LAYOUT_KEY, DEFAULT_LAYOUT_NAME);
  if (holds(settings, "visualizer")) return;
  (void)settings.set("visualizer", DEFAULT_VISUALIZER);
}

void restore_startup_layout(shell::App& app, const Wait& wait) {
  first_run_defaults(app);
  auto name = read_default_layout(app.states().get<Settings>());
  if (!name) return;
  wait(std::chrono::milliseconds(300));
  if (auto st = apply_layout(app, *name); !st)
    std::fprintf(stderr, "default layout: %s\n", st.error().c_str());
}

}  // namespace vd::windows
