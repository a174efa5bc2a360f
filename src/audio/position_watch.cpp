/*
 * Remembers per window which position grids it shows, and tells which shown windows a move of the
 * position changes.
 */
#include "audio/position_watch.h"

#include <cmath>

namespace vd::audio {

bool crosses_a_cell(const std::vector<PositionGrid>& grids, double from, double to) {
  // The floor numbers the cell: with step 1 and offset 0.25, 3.2 lies in cell 2 and 3.3 in cell 3,
  // so that move crosses. Backward moves count too.
  for (const auto& g : grids)
    if (std::floor((from - g.offset) / g.step) != std::floor((to - g.offset) / g.step)) return true;
  return false;
}

void PositionWatch::set(const std::string& window, std::vector<PositionGrid> grids) {
  std::lock_guard guard(lock_);
  if (grids.empty())
    grids_.erase(window);
  else
    grids_[window] = std::move(grids);
}

std::vector<PositionGrid> PositionWatch::shown(
    const std::function<bool(const std::string&)>& shown) const {
  std::vector<PositionGrid> out;
  std::lock_guard guard(lock_);
  for (const auto& [window, grids] : grids_)
    if (shown(window)) out.insert(out.end(), grids.begin(), grids.end());
  return out;
}

std::vector<std::string> PositionWatch::crossed(
    const std::function<bool(const std::string&)>& shown, double from, double to) const {
  std::vector<std::string> out;
  // `shown` runs with the lock held, so it must not call back into this object.
  std::lock_guard guard(lock_);
  for (const auto& [window, grids] : grids_)
    if (shown(window) && crosses_a_cell(grids, from, to)) out.push_back(window);
  return out;
}

}  // namespace vd::audio
