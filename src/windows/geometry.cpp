/*
 * Reads window and monitor rectangles from the shell, converts them to logical pixels and computes
 * docking, folding, free places and snapping on them. The calculations work on plain rectangle
 * lists and answer with positions in those lists or with offsets, so a caller has to keep its
 * window list in the same order as the rectangles it passes. Windows that are missing or cannot be
 * read are left out of the collected lists rather than failing the whole call.
 */
#include "windows/geometry.h"

#include <algorithm>
#include <cmath>

#include "windows/shade.h"

namespace vd::windows {

namespace {

bool in(const std::vector<std::size_t>& queue, std::size_t r) {
  return std::find(queue.begin(), queue.end(), r) != queue.end();
}

// Breadth-first walk in which the queue is also the visited set and the result. The start is never
// put to accept. Looping by index matters: push_back may reallocate the vector and would
// invalidate iterators.
template <class Accept>
std::vector<std::size_t> search(const std::vector<Rect>& rects, std::size_t start,
                                const Accept& accept) {
  std::vector<std::size_t> queue{start};
  for (std::size_t i = 0; i < queue.size(); ++i)
    for (std::size_t r = 0; r < rects.size(); ++r)
      if (!in(queue, r) && accept(r) && touching(rects[queue[i]], rects[r])) queue.push_back(r);
  return queue;
}

// Keeps the smallest correction offered for one axis, sign included; on a tie the earlier offer
// stays. Offers of 9, -4 and 4 leave -4.
struct Best {
  std::optional<double> value;
  void offer(double d) {
    // Written as a negated <= so that NaN is rejected as well.
    if (!(std::abs(d) <= SNAP_THRESHOLD)) return;
    if (!value || std::abs(d) < std::abs(*value)) value = d;
  }
};

}  // namespace

// Edges meet when less than a pixel apart, which absorbs the fractions left by dividing by the
// scale. The shared stretch must exceed one pixel, so windows meeting only at a corner do not
// count: (0, 0, 550, 232) and (550, 232, 620, 400) are not touching.
bool touching(const Rect& a, const Rect& b) {
  bool vertical_edge = std::abs(a.right() - b.x) < 1 || std::abs(b.right() - a.x) < 1;
  bool vertical_overlap = a.y < b.bottom() - 1 && b.y < a.bottom() - 1;
  bool horizontal_edge = std::abs(a.bottom() - b.y) < 1 || std::abs(b.bottom() - a.y) < 1;
  bool horizontal_overlap = a.x < b.right() - 1 && b.x < a.right() - 1;
  return (vertical_edge && vertical_overlap) || (horizontal_edge && horizontal_overlap);
}

std::vector<std::size_t> docked_group(const std::vector<Rect>& rects, std::size_t start) {
  return search(rects, start, [](std::size_t) { return true; });
}

std::vector<std::size_t> docked_below(const std::vector<Rect>& rects, std::size_t start) {
  double edge = rects[start].y + rects[start].h - 1;
  // The filter looks only at a window's top, so the walk may also go sideways: a window beside one
  // that hangs below is included if it too starts at or under this edge.
  auto queue = search(rects, start, [&](std::size_t r) { return rects[r].y >= edge; });
  // The search puts the start first, so this removes exactly the start.
  queue.erase(queue.begin());
  return queue;
}

namespace {

// b lies on a's bottom edge, their horizontal ranges overlapping by more than a pixel.
bool hangs_from(const Rect& b, const Rect& a) {
  return std::abs(a.bottom() - b.y) < 1 && a.x < b.right() - 1 && b.x < a.right() - 1;
}

}  // namespace

// The one-pixel margin lets docked windows share an edge, or overlap by a rounding error, without
// counting as covered.
bool covers(const Rect& a, const Rect& b) {
  return a.x < b.right() - 1 && b.x < a.right() - 1 && a.y < b.bottom() - 1 && b.y < a.bottom() - 1;
}

std::vector<std::size_t> fold_followers(const std::vector<Rect>& rects, std::size_t start,
                                        double shift) {
  // Every window reached by hanging below the start; then, until nothing changes, drop the
  // ones that hang from a window that stays, hang from nothing that moves, or would cover a
  // window that stays.
  std::vector<bool> moves(rects.size(), false);
  std::vector<std::size_t> reached{start};
  for (std::size_t i = 0; i < reached.size(); ++i)
    for (std::size_t r = 0; r < rects.size(); ++r)
      if (!in(reached, r) && hangs_from(rects[r], rects[reached[i]])) reached.push_back(r);
  for (std::size_t k = 1; k < reached.size(); ++k) moves[reached[k]] = true;
  // The start neither stays nor moves: its bottom edge is what shifts, so hanging from it supports
  // a window instead of pinning it.
  auto stays = [&](std::size_t s) { return s != start && !moves[s]; };
  // A dropped window becomes one that stays and can pin windows already checked, hence the
  // repeated passes. Flags only go from true to false, so the loop ends. Example: A hangs from the
  // start, and B hangs from both A and C, where C stands beside the start. C was never reached and
  // stays, so B is dropped while A still moves.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t r = 0; r < rects.size(); ++r) {
      if (!moves[r]) continue;
      // Only staying windows are tested against the moved rectangle; moving ones all shift by the
      // same amount and keep their distances.
      Rect moved{rects[r].x, rects[r].y + shift, rects[r].w, rects[r].h};
      bool held = false, pinned = false;
      for (std::size_t s = 0; s < rects.size(); ++s) {
        if (s == r) continue;
        if (hangs_from(rects[r], rects[s])) (stays(s) ? pinned : held) = true;
        if (stays(s) && covers(moved, rects[s])) pinned = true;
      }
      if (pinned || !held) moves[r] = false, changed = true;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t r = 0; r < rects.size(); ++r)
    if (moves[r]) out.push_back(r);
  return out;
}

std::optional<std::pair<double, double>> free_place_near(const std::vector<Rect>& rects,
                                                         const Rect& area, double w, double h,
                                                         std::pair<double, double> want) {
  // A nearest free place has its left edge on an edge of the area, of a window or at the wanted
  // x (and the same for its top), so those candidates are enough.
  std::vector<double> xs{want.first, area.x, area.right() - w};
  std::vector<double> ys{want.second, area.y, area.bottom() - h};
  // Each window gives four positions per axis: level with its near edge, just past its far edge,
  // just before its near edge, and level with its far edge.
  for (const Rect& r : rects) {
    xs.insert(xs.end(), {r.x, r.right(), r.x - w, r.right() - w});
    ys.insert(ys.end(), {r.y, r.bottom(), r.y - h, r.bottom() - h});
  }
  std::optional<std::pair<double, double>> best;
  double best_distance = 0;
  for (double x : xs)
    for (double y : ys) {
      // A size larger than the area fails this for every candidate, and the result is then empty.
      if (x < area.x || y < area.y || x + w > area.right() || y + h > area.bottom()) continue;
      Rect place{x, y, w, h};
      if (std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return covers(place, r); }))
        continue;
      double distance = std::hypot(x - want.first, y - want.second);
      // The wanted corner is the first candidate, at distance 0, so it wins whenever it is free.
      // On equal distances the earlier candidate stays.
      if (!best || distance < best_distance) best = std::pair{x, y}, best_distance = distance;
    }
  return best;
}

// Both axes are settled independently, and each has one best offer for the whole moving group, so
// the group shifts as a unit. Moving (0, 0, 545, 232) beside (550, 0, 620, 232) gives dx = 550 -
// 545 = 5; the tops already align, so dy is 0.
std::pair<double, double> snap_offsets(const std::vector<Rect>& moving,
                                       const std::vector<Rect>& others,
                                       const std::vector<Rect>& monitors) {
  const double t = SNAP_THRESHOLD;
  Best bx, by;
  for (const Rect& m : moving) {
    for (const Rect& o : others) {
      // Horizontal snapping needs the two windows to overlap vertically or lie within the
      // threshold of it; otherwise a window would snap to one far above or below.
      if (o.y < m.bottom() + t && m.y < o.bottom() + t) {
        // The first two offers put the windows side by side, the last two line up their left or
        // right edges.
        bx.offer(o.x - m.right());
        bx.offer(o.right() - m.x);
        bx.offer(o.x - m.x);
        bx.offer(o.right() - m.right());
      }
      if (o.x < m.right() + t && m.x < o.right() + t) {
        by.offer(o.y - m.bottom());
        by.offer(o.bottom() - m.y);
        by.offer(o.y - m.y);
        by.offer(o.bottom() - m.bottom());
      }
    }
    // Monitors attract only from the inside, left to left and right to right, and the window must
    // really overlap the monitor on the other axis.
    for (const Rect& w : monitors) {
      if (w.y < m.bottom() && m.y < w.bottom() && w.x < m.right() + t && m.x < w.right() + t) {
        bx.offer(w.x - m.x);
        bx.offer(w.right() - m.right());
      }
      if (w.x < m.right() && m.x < w.right() && w.y < m.bottom() + t && m.y < w.bottom() + t) {
        by.offer(w.y - m.y);
        by.offer(w.bottom() - m.bottom());
      }
    }
  }
  return {bx.value.value_or(0), by.value.value_or(0)};
}

// Position and size are both divided by the monitor's own scale: 3840x2160 at scale 2 becomes
// 1920x1080.
Rect monitor_rect(const shell::Monitor& m) {
  return Rect{m.x / m.scale, m.y / m.scale, m.w / m.scale, m.h / m.scale};
}

shell::WindowSystem* windows_of(shell::App& app) { return app.window_system(); }

shell::WindowHandle find_window(shell::App& app, const std::string& label) {
  auto* system = app.window_system();
  return system ? system->find(label) : nullptr;
}

Result<Rect> window_rect(shell::AppWindow& window) {
  auto scale = window.scale_factor();
  if (!scale) return std::move(scale).take_error();
  auto position = window.outer_position();
  if (!position) return std::move(position).take_error();
  auto size = window.outer_size();
  if (!size) return std::move(size).take_error();
  double s = *scale;
  return Rect{position->x / s, position->y / s, size->w / s, size->h / s};
}

// Unlike window_rect this takes the inner size, because place_windows later hands these numbers to
// set_size.
Result<Placed> placed_of_window(shell::App& app, shell::AppWindow& window) {
  auto scale = window.scale_factor();
  if (!scale) return std::move(scale).take_error();
  auto position = window.outer_position();
  if (!position) return std::move(position).take_error();
  auto size = window.inner_size();
  if (!size) return std::move(size).take_error();
  double s = *scale;
  Placed p{window.label(), position->x / s, position->y / s, size->w / s, size->h / s};
  // A folded window is recorded with its full height, so a layout saved while it is folded does
  // not bring it back as a strip. The Shades state may be absent, and then the measured height
  // stands.
  if (auto shades = app.states().try_get<Shades>())
    if (auto full = shades->full_height(window.label())) p.h = *full;
  return p;
}

WindowRects collect_window_rects(shell::App& app) {
  WindowRects out;
  for (const char* label : WINDOW_LABELS) {
    auto window = find_window(app, label);
    if (!window) continue;
    if (auto rect = window_rect(*window)) out.emplace_back(window, *rect);
  }
  return out;
}

std::vector<Rect> rects_only(const WindowRects& list) {
  std::vector<Rect> out;
  for (const auto& [window, rect] : list) out.push_back(rect);
  return out;
}

std::vector<Placed> visible_placements(shell::App& app) {
  std::vector<Placed> out;
  for (const char* label : WINDOW_LABELS) {
    auto window = find_window(app, label);
    if (!window) continue;
    auto visible = window->is_visible();
    // The two queries treat failure differently: unknown visibility leaves the window out, while
    // an unknown minimized state keeps it in.
    if (!visible || !*visible) continue;
    auto minimized = window->is_minimized();
    if (minimized && *minimized) continue;
    if (auto placed = placed_of_window(app, *window)) out.push_back(std::move(*placed));
  }
  return out;
}

// Having no window system and failing to list monitors both give an empty list, which
// fit_to_monitors takes as "leave the rectangle alone".
std::vector<Rect> monitor_areas(shell::App& app) {
  std::vector<Rect> out;
  auto* system = app.window_system();
  if (!system) return out;
  auto monitors = system->monitors();
  if (!monitors) return out;
  for (const auto& m : *monitors) out.push_back(monitor_rect(m));
  return out;
}

Result<std::optional<shell::Monitor>> primary_or_first_monitor(shell::App& app) {
  auto* system = app.window_system();
  if (!system) return fail("no window system");
  auto primary = system->primary_monitor();
  if (!primary) return primary;
  if (*primary) return primary;
  // Some X servers (Xvfb among them) name no primary monitor.
  auto all = system->monitors();
  // A failed or empty listing counts as "no monitor", not as an error; only a missing window
  // system or a failed primary query is reported as one.
  if (!all || all->empty()) return std::optional<shell::Monitor>();
  return std::optional<shell::Monitor>(all->front());
}

std::optional<Rect> primary_monitor_rect(shell::App& app) {
  auto monitor = primary_or_first_monitor(app);
  if (!monitor || !*monitor) return std::nullopt;
  return monitor_rect(**monitor);
}

// JSON has no spelling for infinity or NaN.
ojson number_json(double v) { return std::isfinite(v) ? ojson(v) : ojson(nullptr); }

ojson dock_rects_json(shell::App& app) {
  ojson rows = ojson::array();
  for (const auto& [window, r] : collect_window_rects(app)) {
    ojson row = ojson::object();
    row["label"] = window->label();
    row["x"] = number_json(r.x);
    row["y"] = number_json(r.y);
    row["w"] = number_json(r.w);
    row["h"] = number_json(r.h);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vd::windows
