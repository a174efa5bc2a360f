#pragma once
// Window and monitor rectangles in logical pixels, the walk over all windows, docked groups
// and the snap computation. No state: every call asks the window system afresh.
// The pure functions may run anywhere; the ones taking an App ask the shell by message (any
// thread but never under a lock the main thread takes).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/windowing.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::windows {

inline constexpr std::array<const char*, 6> WINDOW_LABELS = {"main",    "eq",    "playlist",
                                                             "library", "durav", "visualizer"};
inline constexpr double SNAP_THRESHOLD = 12;

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  double right() const { return x + w; }
  double bottom() const { return y + h; }
  bool operator==(const Rect&) const = default;
};

// One window of a layout: outer position, inner size.
struct Placed {
  std::string label;
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Placed&) const = default;
};

using WindowRects = std::vector<std::pair<shell::WindowHandle, Rect>>;

bool touching(const Rect& a, const Rect& b);
// Positions in `rects`: the start and every window transitively touching it, start first.
std::vector<std::size_t> docked_group(const std::vector<Rect>& rects, std::size_t start);
// Windows reached through touching windows at or below the start's bottom edge, start left out.
std::vector<std::size_t> docked_below(const std::vector<Rect>& rects, std::size_t start);
// The windows a fold of `start` by `shift` (negative: up) moves: those hanging below it, or
// below a window that moves, whose every window above moves too and that cover no window that
// stays once moved. Positions in `rects`, in `rects` order.
std::vector<std::size_t> fold_followers(const std::vector<Rect>& rects, std::size_t start,
                                        double shift);
// The first place `size` fits inside `area` without covering any of `rects`, nearest to `want`
// (its top-left corner); none when no such place exists.
std::optional<std::pair<double, double>> free_place_near(const std::vector<Rect>& rects,
                                                         const Rect& area, double w, double h,
                                                         std::pair<double, double> want);
bool covers(const Rect& a, const Rect& b);
// The correction (dx, dy) that snaps the moving rectangles to window edges and work areas.
std::pair<double, double> snap_offsets(const std::vector<Rect>& moving,
                                       const std::vector<Rect>& others,
                                       const std::vector<Rect>& monitors);
Rect monitor_rect(const shell::Monitor& m);

// The window system of the app, or nullptr.
shell::WindowSystem* windows_of(shell::App& app);
shell::WindowHandle find_window(shell::App& app, const std::string& label);

Result<Rect> window_rect(shell::AppWindow& window);
Result<Placed> placed_of_window(shell::App& app, shell::AppWindow& window);
// Open windows with a readable rectangle, hidden and minimized ones included, in label order.
WindowRects collect_window_rects(shell::App& app);
std::vector<Rect> rects_only(const WindowRects& list);
// Visible, not minimized windows as layout entries, in label order.
std::vector<Placed> visible_placements(shell::App& app);
std::vector<Rect> monitor_areas(shell::App& app);
// The primary monitor, or the first monitor when the platform names no primary one.
Result<std::optional<shell::Monitor>> primary_or_first_monitor(shell::App& app);
std::optional<Rect> primary_monitor_rect(shell::App& app);

// A number in shortest round-trip form, null when not finite.
ojson number_json(double v);
// The dock_rects rows.
ojson dock_rects_json(shell::App& app);

}  // namespace vd::windows
