#pragma once
// The window drag: at drag start the moving windows (the player's docked group, or the dragged
// window alone) and the rectangles to snap to are taken once; each move places the moving
// windows at start + offset, snapped. Commands drag_start, drag_move, drag_end.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.h"
#include "shell/app.h"
#include "windows/geometry.h"

namespace vd {

struct Drag {
  std::vector<std::pair<shell::WindowHandle, windows::Rect>> moving;
  std::vector<windows::Rect> others;
  std::vector<windows::Rect> monitors;
};

// The drag under way, if any. Any thread; the lock is held by each drag operation for its body.
class Drags {
public:
  Drags();

  std::optional<std::string> window() const;  // label of the first moving window

  std::mutex& mutex() { return mutex_; }
  std::optional<Drag>& drag_locked() { return drag_; }

private:
  mutable std::mutex mutex_;
  std::optional<Drag> drag_;
};

}  // namespace vd

namespace vd::dock {

void start_drag(shell::App& app, const std::string& label);
// Never waits for the windows: the moves go to the event loop as one task.
void move_drag(shell::App& app, double dx, double dy);
void end_drag(shell::App& app);

void add_drag_commands(commands::Table& table);

}  // namespace vd::dock
