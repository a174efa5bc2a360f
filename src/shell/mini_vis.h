#pragma once
// The player's mini visualizer drawn by the shell: a GtkDrawingArea over the page (the window's
// GtkOverlay), fed sample frames in-process by the tap through a byte channel of its own, and
// given its place, mode, colours and whether music plays by the page. Pointer input passes
// through to the page, whose element under it keeps the clicks, keys and tooltip.

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/mini_vis_picture.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::shell {

// The id by which a page names its window's native mini visualizer as a byte channel
// ("__CHANNEL__:0"); the page's own channels count from 1.
inline constexpr std::uint64_t MINI_VIS_CHANNEL = 0;

// Sample frames (the tap's 2,064-byte layout, one or more to a message) waiting for the time
// their sound is heard, on the monotonic clock in milliseconds.
class MiniVisFeed final : public ByteChannel {
public:
  static constexpr std::size_t QUEUE_LIMIT = 600;
  static constexpr double FUTURE_LIMIT_MS = 6000.0;

  struct Frame {
    double heard_at = 0;
    std::uint64_t seq = 0;  // tells frames apart; 0 is none
    std::array<std::uint8_t, 1024> mono{};
  };

  // Any thread (the tap's); takes the feed's lock.
  bool send(std::vector<std::uint8_t> bytes) override;
  bool closed() const override;
  // Any thread: takes no more frames.
  void close();
  // Same as send, with the clock given (tests).
  void take(const std::vector<std::uint8_t>& bytes, double now_ms);
  // Main thread: the frame heard at `now_ms`: the newest one due, or the last one given
  // (nullptr before any); frames more than FUTURE_LIMIT_MS ahead make the newest current at once.
  const Frame* at(double now_ms);
  // Main thread: forgets what waits and the current frame. Until taking() again, a send
  // answers false, so that the tap drops the subscription of a page that is gone.
  void clear();
  // Main thread: a page shows the drawer again.
  void taking();

private:
  mutable std::mutex mutex_;
  std::deque<Frame> pending_;
  std::uint64_t next_seq_ = 1;
  bool closed_ = false;
  bool taking_ = true;
  Frame current_;  // main thread
};

// What the page tells: the place in the web view's coordinates (an empty one hides the area),
// the mode, 24 colours and whether music plays.
struct MiniVisLook {
  int x = 0, y = 0, width = 0, height = 0;
  MiniVisMode mode = MiniVisMode::Spectrum;
  std::array<GdkRGBA, MiniVisPicture::COLORS> colors{};
  bool playing = false;
};

// Reads the page's arguments; fails with a text naming the bad key.
Result<MiniVisLook> mini_vis_look(const json& args);

class MiniVisArea {
public:
  // Main thread. Adds the area to `overlay` (hidden until placed) and offers its feed under
  // `label`.
  MiniVisArea(GtkOverlay* overlay, std::string label);
  ~MiniVisArea();
  MiniVisArea(const MiniVisArea&) = delete;
  MiniVisArea& operator=(const MiniVisArea&) = delete;

  // Main thread.
  void set(const MiniVisLook& look);
  // Main thread: the page is gone; hidden until the next one places it.
  void reset();
  GtkWidget* widget() const { return area_; }

  // Signal bodies.
  gboolean on_tick(GdkFrameClock* clock);
  gboolean on_draw(cairo_t* cr);

private:
  void ensure_ticking();
  void stop_ticking();

  GtkWidget* area_ = nullptr;
  const std::string label_;
  std::shared_ptr<MiniVisFeed> feed_;
  MiniVisLook look_;
  MiniVisPicture picture_;
  cairo_surface_t* surface_ = nullptr;
  bool surface_stale_ = true;
  guint tick_ = 0;
  std::int64_t last_us_ = -1;  // frame time of the last draw; -1: starting
  bool drawn_fresh_ = false;
  std::array<std::uint8_t, 1024> drawn_mono_{};
};

// Any thread: the feed of the native mini visualizer of window `label`, or nullptr when it has
// none.
std::shared_ptr<ByteChannel> mini_vis_feed(std::string_view label);

}  // namespace vd::shell
