#pragma once
// Folding a window to its bar (Shades) and hiding the player's docked windows while the player
// is minimized (Tucked), with the commands window_shade, window_shaded and minimize_player.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.h"
#include "shell/app.h"
#include "util/result.h"

namespace vd {

// Folded windows: label to (full height in logical pixels, was resizable, the windows the fold
// moved). Any thread; each
// method takes the lock for its own body only.
class Shades {
public:
  struct Entry {
    double full_height = 0;
    bool was_resizable = true;
    std::vector<std::string> moved;  // labels, put back by the unfold
  };
  Shades();

  std::size_t size() const;
  bool contains(const std::string& label) const;
  std::optional<double> full_height(const std::string& label) const;

  std::mutex& mutex() { return mutex_; }
  std::map<std::string, Entry>& entries_locked() { return entries_; }

private:
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Labels of the windows hidden with the player and not shown again yet. Any thread.
class Tucked {
public:
  Tucked();

  std::vector<std::string> labels() const;
  bool empty() const;
  std::vector<std::string> take();

  // Whether the player has been seen minimized since the last tuck (set by the watcher).
  void set_seen_minimized(bool seen);
  bool seen_minimized() const;
  void set_seen_minimized_locked(bool seen) { seen_minimized_ = seen; }

  std::mutex& mutex() { return mutex_; }
  std::vector<std::string>& labels_locked() { return labels_; }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
  bool seen_minimized_ = false;
};

}  // namespace vd

namespace vd::windows {

inline constexpr const char* PLAYER_DOESNT_FOLD = "the player doesn't fold";
inline constexpr const char* WINDOW_NOT_OPEN = "that window isn't open";
inline constexpr const char* WINDOW_KEPT_SIZE = "the window kept its size";
inline constexpr double SMALLEST_FOLD = 8;
inline constexpr std::chrono::milliseconds TUCK_FIRST_WAIT{1200};
inline constexpr std::chrono::milliseconds TUCK_LOOK_EVERY{200};
// How long a fold waits for its window to take the new size: SIZE_LOOKS looks after the first.
inline constexpr int SIZE_LOOKS = 150;
inline constexpr std::chrono::milliseconds SIZE_LOOK_EVERY{20};

// The minimum inner size a label always has, if any.
std::optional<std::pair<int, int>> min_size_of(const std::string& label);

using Sleep = std::function<void(std::chrono::milliseconds)>;

// Folds or unfolds the window `label`; true when it is now folded. Waits (with `sleep`, by
// default the real clock) until the window has taken its new size; the windows that follow
// its edge move by what it took. A size it refuses fails, and nothing changes. Not on the main
// thread: every window call waits for it.
Result<bool> shade_window(shell::App& app, const std::string& label, double bar);
Result<bool> shade_window(shell::App& app, const std::string& label, double bar,
                          const Sleep& sleep);
bool is_window_shaded(shell::App& app, const std::string& label);

// Hides the player's docked windows, minimizes the player, then `start_watch` (by default a
// detached thread running tuck_watch with the real clock).
void minimize_player_group(shell::App& app, std::function<void()> start_watch = {});
// The watcher's body; returns when the tucked windows are back or the player is gone.
void tuck_watch(shell::App& app, const Sleep& sleep);
// Shows every tucked window again (not focused) and empties Tucked.
void restore_tucked_windows(shell::App& app);
// The player's focus event: restores once the player has been seen minimized. On X11, hiding
// the docked windows hands the focus to the player before its minimize has taken effect.
void restore_tucked_on_focus(shell::App& app);

void add_shade_commands(commands::Table& table);

}  // namespace vd::windows
