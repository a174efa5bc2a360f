#pragma once
// Where the pages show the playing position. Each window tells the grids of seconds at which
// what it shows changes (a clock's second, a bar's pixel); the engine events send a position
// that moved only when it crossed into another cell of a shown window's grid.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vd::audio {

// The cells [offset + k * step, offset + (k + 1) * step) for every whole k.
struct PositionGrid {
  double step = 1.0;
  double offset = 0.0;
  bool operator==(const PositionGrid&) const = default;
};

inline constexpr double MIN_POSITION_STEP = 0.001;
inline constexpr std::size_t MAX_POSITION_GRIDS = 16;

// Whether `from` and `to` lie in different cells of any of the grids.
bool crosses_a_cell(const std::vector<PositionGrid>& grids, double from, double to);

class PositionWatch {
public:
  // Any thread: replaces what `window` shows of the position; empty when it shows none.
  void set(const std::string& window, std::vector<PositionGrid> grids);
  // Any thread: the grids of the windows `shown` answers true for, by window.
  std::vector<PositionGrid> shown(const std::function<bool(const std::string&)>& shown) const;
  // Any thread: of those windows, the ones a move from `from` to `to` changes.
  std::vector<std::string> crossed(const std::function<bool(const std::string&)>& shown,
                                   double from, double to) const;

private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<PositionGrid>> grids_;
};

}  // namespace vd::audio
