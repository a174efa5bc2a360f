/*
 * Opens the app's windows, with one window per label: an existing one is shown and focused,
 * otherwise a new one is built. The equalizer works out its own place, while the other windows
 * share one general path. Both ways hold the same mutex from the lookup to the build. It isn't
 * recursive, so code that runs under it must not call open_app_window or build_eq_window.
 */
#include "windows/builder.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "windows/geometry.h"
#include "windows/shade.h"

namespace vd::windows {

namespace {

constexpr int EQ_WIDTH = 550;
constexpr int EQ_HEIGHT = 232;

// Two openers racing for one label would both find it closed and both build; one at a time.
std::mutex& opening() {
  static std::mutex m;
  return m;
}

Status bring_forward(shell::AppWindow& window) {
  if (auto st = window.show(); !st) return st;
  return window.focus();
}

// Sets the error only when it returns null, so callers test the pointer and not the error.
shell::WindowSystem* system_or_fail(shell::App& app, Error& error) {
  auto* system = app.window_system();
  if (!system) error = fail("no window system");
  return system;
}

// Below the player's docked group when that fits in the primary work area.
std::optional<std::pair<int, int>> playlist_position(shell::App& app, int height) {
  auto open = collect_window_rects(app);
  if (open.empty()) return std::nullopt;
  auto rects = rects_only(open);
  double bottom = rects[0].bottom();
  // The lowest edge of the group docked to the first window sets the top of the playlist; the left
  // edge comes from that first window alone.
  for (std::size_t i : docked_group(rects, 0)) bottom = std::max(bottom, rects[i].bottom());
  auto monitor = primary_or_first_monitor(app);
  if (!monitor || !*monitor) return std::nullopt;
  const auto& m = **monitor;
  // Dividing by the scale brings the monitor's bottom edge into the units of the window
  // rectangles. With a bottom of 464 and a height of 348, 812 fits on a 1080 high monitor at scale
  // 1, but not at scale 2, where the limit is 540.
  if ((m.y + m.h) / m.scale >= bottom + height)
    return std::pair{static_cast<int>(rects[0].x), static_cast<int>(bottom)};
  return std::nullopt;
}

Result<shell::WindowHandle> open_locked(shell::App& app, const std::string& label,
                                        const std::string& title, int width, int height) {
  Error error{};
  auto* system = system_or_fail(app, error);
  if (!system) return error;
  // For a window that is already open, the given title and size are ignored.
  if (auto window = system->find(label)) {
    if (auto st = bring_forward(*window); !st) return std::move(st).take_error();
    return window;
  }
  shell::WindowSpec spec;
  spec.label = label;
  spec.page = "index.html#" + label;
  spec.title = title;
  spec.width = width;
  spec.height = height;
  spec.min_size = min_size_of(label);
  if (label == "playlist") spec.position = playlist_position(app, height);
  return system->build(spec);
}

Status as_status(const Result<shell::WindowHandle>& r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Result<shell::WindowHandle> open_app_window(shell::App& app, const std::string& label,
                                            const std::string& title, int width, int height) {
  std::lock_guard lock(opening());
  return open_locked(app, label, title, width, height);
}

Result<shell::WindowHandle> build_eq_window(shell::App& app) {
  std::lock_guard lock(opening());
  Error error{};
  auto* system = system_or_fail(app, error);
  if (!system) return error;
  if (auto window = system->find("eq")) {
    if (auto st = bring_forward(*window); !st) return std::move(st).take_error();
    return window;
  }
  // Used when main isn't open or its rectangle can't be read: as if it were 232 high with its top
  // at 200.
  double x = 200, bottom = 432, mh = 232;
  if (auto main = system->find("main"))
    if (auto r = window_rect(*main)) x = r->x, bottom = r->bottom(), mh = r->h;
  auto monitor = primary_or_first_monitor(app);
  // A failed monitor query ends the opening here, while playlist_position only gives up its
  // position. A query that succeeds without a monitor goes on and places the window below main.
  if (!monitor) return std::move(monitor).take_error();
  bool below = true;
  if (*monitor) below = ((*monitor)->y + (*monitor)->h) / (*monitor)->scale >= bottom + mh;
  // Above means one main height over main's top edge. With a bottom of 1000 and a height of 232,
  // 1232 doesn't fit into 1080, so y is 1000 - 464 = 536, and main starts at 768.
  double y = below ? bottom : bottom - 2 * mh;
  // Where that place covers an open window, the nearest free place on the primary work area.
  if (*monitor) {
    auto rects = rects_only(collect_window_rects(app));
    Rect want{x, y, EQ_WIDTH, EQ_HEIGHT};
    bool covered =
        std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return covers(want, r); });
    // When no free place is found, x and y keep the first choice.
    if (covered)
      if (auto free = free_place_near(rects, monitor_rect(**monitor), EQ_WIDTH, EQ_HEIGHT, {x, y}))
        std::tie(x, y) = *free;
  }
  shell::WindowSpec spec;
  spec.label = "eq";
  spec.page = "index.html#eq";
  spec.title = "Varno Durav Equalizer";
  spec.width = EQ_WIDTH;
  spec.height = EQ_HEIGHT;
  spec.position = std::pair{static_cast<int>(x), static_cast<int>(y)};
  spec.resizable = false;
  spec.maximizable = false;
  return system->build(spec);
}

Status open_stations_window(shell::App& app) {
  return as_status(open_app_window(app, "durav", "Varno Durav Stations", 900, 580));
}

Status open_library_window(shell::App& app) {
  // Asks for a rescan on every call, also when the library is already open. The state and its
  // callback are both optional; without them the window just opens.
  if (auto services = app.states().try_get<WindowServices>(); services && services->request_rescan)
    services->request_rescan();
  return as_status(open_app_window(app, "library", "Varno Durav Library", 980, 600));
}

Status open_playlist_window(shell::App& app) {
  return as_status(open_app_window(app, "playlist", "Varno Durav Playlist", 550, 348));
}

Status open_visualizer_window(shell::App& app) {
  return as_status(open_app_window(app, "visualizer", "Varno Durav Visualizer", 640, 480));
}

Status open_eq_window(shell::App& app) { return as_status(build_eq_window(app)); }

// Returns a pointer to the matching opener, or null for a label without one, such as "main", so
// the result must be tested before it is called.
Status (*opener_of(const std::string& label))(shell::App&) {
  if (label == "eq") return open_eq_window;
  if (label == "playlist") return open_playlist_window;
  if (label == "library") return open_library_window;
  if (label == "durav") return open_stations_window;
  if (label == "visualizer") return open_visualizer_window;
  return nullptr;
}

}  // namespace vd::windows
