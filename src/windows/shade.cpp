/*
 * Folds a window down to its bar and back, and hides the windows docked to the player while it is
 * minimized. A fold flips the window's entry in Shades, asks for the new size, waits for the size
 * it really gets, then moves the windows that follow its edge and records their labels for the
 * unfold. Hiding stores labels in Tucked, which the polling watcher or the player's focus event
 * empties again. Where several steps must share one lock, the code takes the store's mutex itself
 * and uses the _locked accessors.
 */
#include "windows/shade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "windows/geometry.h"

namespace vd {

Shades::Shades() = default;

std::size_t Shades::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool Shades::contains(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return entries_.count(label) > 0;
}

// The height is copied out under the lock, so it may be stale but never points into the map; empty
// means the window isn't folded.
std::optional<double> Shades::full_height(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(label);
  if (it == entries_.end()) return std::nullopt;
  return it->second.full_height;
}

Tucked::Tucked() = default;

std::vector<std::string> Tucked::labels() const {
  std::lock_guard lock(mutex_);
  return labels_;
}

bool Tucked::empty() const {
  std::lock_guard lock(mutex_);
  return labels_.empty();
}

void Tucked::set_seen_minimized(bool seen) {
  std::lock_guard lock(mutex_);
  seen_minimized_ = seen;
}

bool Tucked::seen_minimized() const {
  std::lock_guard lock(mutex_);
  return seen_minimized_;
}

// Reads and empties the list in one locked step: when the watcher and the focus event both
// restore, one gets the labels and the other gets nothing.
std::vector<std::string> Tucked::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(labels_, {});
}

}  // namespace vd

namespace vd::windows {

namespace {

// A failed query counts as `fallback`, so one window that doesn't answer can't stop the whole
// operation.
bool query_or(const Result<bool>& r, bool fallback) { return r ? *r : fallback; }

// One fold at a time: each waits for its window to take the new size.
std::mutex& shading() {
  static std::mutex m;
  return m;
}

// The minimum is dropped first, since a bar is lower than a minimum such as 620 by 320.
void apply_folded(shell::AppWindow& window) {
  (void)window.set_min_size(std::nullopt);
  (void)window.set_resizable(false);
}

// A window that wasn't resizable before its fold stays fixed.
void apply_unfolded(shell::AppWindow& window, bool was_resizable) {
  if (was_resizable) (void)window.set_resizable(true);
  if (auto min = min_size_of(window.label()))
    (void)window.set_min_size(std::pair<double, double>(min->first, min->second));
}

// Whole pixels divided by the scale seldom match exactly: 31 asked at scale 1.5 may become 46
// pixels, which reads back as 30.67.
bool same_height(double a, double b) { return std::abs(a - b) < 0.5; }

// The height in logical pixels the window took after a request for `wanted`: the window
// manager and the toolkit answer later, and either may refuse. Fails when it kept `was`.
Result<double> taken_height(shell::AppWindow& window, double scale, double was, double wanted,
                            const Sleep& sleep) {
  // 150 waits of 20 ms give up after about 3 seconds. A height that is neither old nor wanted may
  // be a step on the way, so it counts only on the last look: going from 600 to a wanted 30, a 30
  // returns at once, a lasting 48 returns at the end, and a lasting 600 fails.
  for (int look = 0;; ++look) {
    auto inner = window.inner_size();
    if (!inner) return std::move(inner).take_error();
    const double now = inner->h / scale;
    if (same_height(now, wanted) || (look == SIZE_LOOKS && !same_height(now, was))) return now;
    if (look == SIZE_LOOKS) return fail(WINDOW_KEPT_SIZE);
    sleep(SIZE_LOOK_EVERY);
  }
}

// Flips the window's entry: a fold stores (current, resizable), an unfold takes the entry out
// and answers it.
std::optional<Shades::Entry> flip_entry(Shades& shades, const std::string& label, double current,
                                        bool resizable) {
  // Lookup and change share one lock, so other threads see the window either folded or not. A new
  // entry starts with no moved labels; shade_window adds them once the followers have moved.
  std::lock_guard lock(shades.mutex());
  auto& entries = shades.entries_locked();
  auto entry = entries.find(label);
  if (entry == entries.end()) {
    entries[label] = Shades::Entry{current, resizable, {}};
    return std::nullopt;
  }
  Shades::Entry was = std::move(entry->second);
  entries.erase(entry);
  return was;
}

// A size the window refused: the window, and its entry, stay as they were.
void undo_flip(Shades& shades, shell::AppWindow& window, const std::optional<Shades::Entry>& was,
               double width, double current) {
  // A refused fold reads the old resizable flag from its entry before erasing it. The lock is
  // released before the window calls.
  bool resizable = false;
  {
    std::lock_guard lock(shades.mutex());
    auto& entries = shades.entries_locked();
    if (was) {
      entries[window.label()] = *was;
    } else {
      resizable = entries[window.label()].was_resizable;
      entries.erase(window.label());
    }
  }
  if (was)
    apply_folded(window);
  else
    apply_unfolded(window, resizable);
  (void)window.set_size(width, current);
}

}  // namespace

std::optional<std::pair<int, int>> min_size_of(const std::string& label) {
  if (label == "durav" || label == "library") return std::pair{620, 320};
  if (label == "playlist") return std::pair{550, 232};
  return std::nullopt;
}

Result<bool> shade_window(shell::App& app, const std::string& label, double bar) {
  return shade_window(app, label, bar,
                      [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
}

Result<bool> shade_window(shell::App& app, const std::string& label, double bar,
                          const Sleep& sleep) {
  if (label == "main") return fail(PLAYER_DOESNT_FOLD);
  // Held through the wait for the size, so a second call measures its window only after the first
  // has settled.
  std::lock_guard serial(shading());
  // Gathered before the resize, so the followers are worked out from the layout as it was.
  WindowRects open;
  for (auto& entry : collect_window_rects(app))
    if (query_or(entry.first->is_visible(), false)) open.push_back(entry);
  auto at = std::find_if(open.begin(), open.end(),
                         [&](const auto& e) { return e.first->label() == label; });
  if (at == open.end()) return fail(WINDOW_NOT_OPEN);
  auto window = at->first;

  auto scale = window->scale_factor();
  if (!scale) return std::move(scale).take_error();
  auto inner = window->inner_size();
  if (!inner) return std::move(inner).take_error();
  const double current = inner->h / *scale;
  const double width = inner->w / *scale;

  auto& shades = app.states().get<Shades>();
  const bool resizable = query_or(window->is_resizable(), false);
  // The window calls wait for the main thread, which may want the lock: none under it.
  const auto unfolding = flip_entry(shades, label, current, resizable);
  // No entry taken out means one was just stored, so this call folds.
  const bool folded = !unfolding;
  if (folded)
    apply_folded(*window);
  else
    apply_unfolded(*window, unfolding->was_resizable);
  // A fold is at least 8 high but never makes the window taller: at 600, a bar of 40 gives 40 and
  // a bar of 5 gives 8; at 30, a bar of 40 gives 30.
  const double height =
      folded ? std::min(current, std::max(bar, SMALLEST_FOLD)) : unfolding->full_height;
  if (auto st = window->set_size(width, height); !st) return std::move(st).take_error();
  auto taken = taken_height(*window, *scale, current, height, sleep);
  if (!taken) {
    undo_flip(shades, *window, unfolding, width, current);
    return std::move(taken).take_error();
  }
  // The others follow the edge where it really went.
  const double shift = *taken - current;
  if (!folded) {
    // Followers shift from where they are now, not from a remembered place, so one dragged
    // meanwhile isn't thrown back; one that has closed is skipped.
    for (const auto& name : unfolding->moved)
      if (auto other = find_window(app, name))
        if (auto r = window_rect(*other)) (void)other->set_position(r->x, r->y + shift);
    return false;
  }
  std::vector<std::string> moved;
  auto start = static_cast<std::size_t>(at - open.begin());
  for (std::size_t i : fold_followers(rects_only(open), start, shift)) {
    const Rect& r = open[i].second;
    (void)open[i].first->set_position(r.x, r.y + shift);
    moved.push_back(open[i].first->label());
  }
  // The lock was free during the waits, so the entry is looked up afresh; find, unlike [], can't
  // create a missing one.
  std::lock_guard lock(shades.mutex());
  if (auto entry = shades.entries_locked().find(label); entry != shades.entries_locked().end())
    entry->second.moved = std::move(moved);
  return true;
}

bool is_window_shaded(shell::App& app, const std::string& label) {
  auto shades = app.states().try_get<Shades>();
  return shades && shades->contains(label);
}

void minimize_player_group(shell::App& app, std::function<void()> start_watch) {
  WindowRects open;
  for (auto& entry : collect_window_rects(app))
    if (query_or(entry.first->is_visible(), false) && !query_or(entry.first->is_minimized(), false))
      open.push_back(entry);
  auto at = std::find_if(open.begin(), open.end(),
                         [](const auto& e) { return e.first->label() == "main"; });
  if (at == open.end()) return;
  auto group = docked_group(rects_only(open), static_cast<std::size_t>(at - open.begin()));
  {
    auto& tucked = app.states().get<Tucked>();
    std::lock_guard lock(tucked.mutex());
    // Starts at 1 because the player is taken to come first in the group, and it is minimized, not
    // hidden. Only a window whose hide succeeded is remembered.
    for (std::size_t k = 1; k < group.size(); ++k) {
      auto& window = open[group[k]].first;
      if (window->hide()) tucked.labels_locked().push_back(window->label());
    }
    // The mutex is already held and isn't recursive, hence the _locked setter. Clearing the flag
    // before the minimize keeps focus events from restoring until the watcher has seen the player
    // minimized.
    if (group.size() > 1) tucked.set_seen_minimized_locked(false);
  }
  (void)at->first->minimize();
  if (start_watch) return start_watch();
  // The detached thread keeps a bare pointer, so the app must outlive the watch.
  shell::App* handle = &app;
  try {
    std::thread([handle] {
      tuck_watch(*handle, [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
    }).detach();
  } catch (const std::system_error&) {
    // The hidden windows come back with the player's next focus event.
  }
}

// The first look comes 1400 ms after the start; a player that isn't minimized by then gets its
// windows back.
void tuck_watch(shell::App& app, const Sleep& sleep) {
  sleep(TUCK_FIRST_WAIT);
  auto& tucked = app.states().get<Tucked>();
  for (;;) {
    sleep(TUCK_LOOK_EVERY);
    if (tucked.empty()) return;
    auto player = find_window(app, "main");
    if (!player) return;
    auto minimized = player->is_minimized();
    // A failed query says nothing about the player, so the next round asks again.
    if (!minimized) continue;
    if (!*minimized) return restore_tucked_windows(app);
    tucked.set_seen_minimized(true);
  }
}

// The labels are taken out before any window is shown, so show() runs without the lock. A label
// whose window is gone is dropped.
void restore_tucked_windows(shell::App& app) {
  auto tucked = app.states().try_get<Tucked>();
  if (!tucked) return;
  for (const auto& label : tucked->take())
    if (auto window = find_window(app, label)) (void)window->show();
}

void restore_tucked_on_focus(shell::App& app) {
  auto tucked = app.states().try_get<Tucked>();
  if (tucked && tucked->seen_minimized()) restore_tucked_windows(app);
}

}  // namespace vd::windows
