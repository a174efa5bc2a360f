/*
 * Moves windows from a snapshot taken when the drag starts. The start collects window and monitor
 * rectangles and splits the windows into those that move and those to snap to; each move computes
 * positions from that snapshot and posts them to the window system; the end drops the snapshot.
 * The three operations share one Drags state object under its mutex, and a move without a started
 * drag does nothing.
 */
#include "dock/drag.h"

#include <algorithm>

namespace vd {

Drags::Drags() = default;

std::optional<std::string> Drags::window() const {
  std::lock_guard lock(mutex_);
  if (!drag_ || drag_->moving.empty()) return std::nullopt;
  return drag_->moving.front().first->label();
}

}  // namespace vd

namespace vd::dock {

using windows::Rect;

void start_drag(shell::App& app, const std::string& label) {
  auto open = windows::collect_window_rects(app);
  auto at = std::find_if(open.begin(), open.end(),
                         [&](const auto& e) { return e.first->label() == label; });
  // An unknown label leaves the stored drag as it was.
  if (at == open.end()) return;
  std::size_t start = static_cast<std::size_t>(at - open.begin());
  std::vector<std::size_t> group{start};
  // Docked windows follow only when "main" is dragged; another window moves alone and may snap to
  // the rest.
  if (label == "main") group = windows::docked_group(windows::rects_only(open), start);
  Drag drag;
  drag.monitors = windows::monitor_areas(app);
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (std::find(group.begin(), group.end(), i) != group.end())
      drag.moving.push_back(open[i]);
    else
      drag.others.push_back(open[i].second);
  }
  // The snapshot is complete before the lock is taken, and it replaces an earlier drag that was
  // never ended.
  auto& drags = app.states().get<Drags>();
  std::lock_guard lock(drags.mutex());
  drags.drag_locked() = std::move(drag);
}

void move_drag(shell::App& app, double dx, double dy) {
  auto& drags = app.states().get<Drags>();
  std::lock_guard lock(drags.mutex());
  auto& drag = drags.drag_locked();
  if (!drag) return;
  // Offsets count from the start of the drag, not from the last move: a window that began at x 100
  // goes to 130 for dx 30 and then to 150 for dx 50, before snapping.
  std::vector<Rect> shifted;
  for (const auto& [window, r] : drag->moving) shifted.push_back({r.x + dx, r.y + dy, r.w, r.h});
  auto [sx, sy] = windows::snap_offsets(shifted, drag->others, drag->monitors);
  std::vector<std::pair<shell::WindowHandle, std::pair<double, double>>> moves;
  for (const auto& [window, r] : drag->moving)
    moves.push_back({window, {r.x + dx + sx, r.y + dy + sy}});
  auto* system = app.window_system();
  if (!system) return;
  // The task owns its handles and positions, so it still works if the drag ends before it runs.
  system->post([moves = std::move(moves)] {
    for (const auto& [window, at] : moves) (void)window->set_position(at.first, at.second);
  });
}

void end_drag(shell::App& app) {
  auto& drags = app.states().get<Drags>();
  std::lock_guard lock(drags.mutex());
  drags.drag_locked().reset();
}

namespace {

using commands::Call;
using commands::Reply;

Reply drag_start_command(const Call& call) {
  (void)commands::opt<std::string>(call, "label");
  start_drag(*call.app, call.window);
  return Reply::ok();
}

Reply drag_move_command(const Call& call) {
  double dx = commands::arg<double>(call, "dx");
  double dy = commands::arg<double>(call, "dy");
  move_drag(*call.app, dx, dy);
  return Reply::ok();
}

Reply drag_end_command(const Call& call) {
  end_drag(*call.app);
  return Reply::ok();
}

}  // namespace

void add_drag_commands(commands::Table& table) {
  table.add("drag_start", drag_start_command);
  table.add("drag_move", drag_move_command);
  table.add("drag_end", drag_end_command);
}

}  // namespace vd::dock
