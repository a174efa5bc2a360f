/*
 * Queues sample frames until their sound is heard and paints the one due into a small widget laid
 * over the page. A sender on any thread finds a window's feed by label through mini_vis_feed() and
 * pushes frames under the feed's lock. On the main thread set() places the widget and starts the
 * frame clock; on_tick() then asks the feed for the due frame, hands it to the picture and
 * requests a redraw if pixels changed, and on_draw() turns palette indexes into colours. reset()
 * shuts the feed until the next set().
 */
#include "shell/mini_vis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace vd::shell {

namespace {

constexpr double FRESH_MS = 500.0;
// Two ticks at 144 Hz span about 13.9 ms, just short of this, so every third one draws; at 60 Hz,
// with ticks 16.7 ms apart, each one passes.
constexpr std::int64_t MIN_FRAME_US = 14'000;
constexpr std::size_t FRAME_BYTES = 2064;
constexpr std::size_t HISTORY = 1024;
constexpr double LATENCY_CAP_MS = 5000.0;
constexpr int MAX_SIDE = 4096;

double le_double(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// NaN has to be caught first: clamp would let it through, and a frame whose time compares false
// with everything would block the queue.
double within(double v, double max) { return std::isfinite(v) ? std::clamp(v, 0.0, max) : 0.0; }

double monotonic_ms() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }

std::mutex& feeds_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::weak_ptr<MiniVisFeed>, std::less<>>& feeds() {
  static std::map<std::string, std::weak_ptr<MiniVisFeed>, std::less<>> f;
  return f;
}

// Indexes as the picture uses them: 0 background, 1 dots, 2 to 17 bar rows from top to bottom, 18
// to 22 the scope trace from the middle outwards, 23 peaks.
const char* default_color(int i) {
  if (i == 0) return "#000";
  if (i == 1) return "#182129";
  if (i <= 17) return "#0f0";
  if (i <= 22) return "#fff";
  return "#ccc";
}

// Premultiplied ARGB32 of `top` drawn over `under`, as the page's canvas composes fills.
std::uint32_t over(const GdkRGBA& top, std::uint32_t under) {
  // `under` is premultiplied already, so its channels are scaled by 1 - a alone. Half-transparent
  // white over opaque black gives 127.5, rounded to 128, per colour and 255 for alpha: 0xff808080.
  const double a = std::clamp(top.alpha, 0.0, 1.0);
  auto channel = [&](double c, int shift) {
    const double below = static_cast<double>((under >> shift) & 0xff);
    return static_cast<std::uint32_t>(
               std::lround(std::clamp(c, 0.0, 1.0) * a * 255 + below * (1 - a)))
           << shift;
  };
  const double below_a = static_cast<double>(under >> 24);
  const auto alpha = static_cast<std::uint32_t>(std::lround(a * 255 + below_a * (1 - a)));
  return alpha << 24 | channel(top.red, 16) | channel(top.green, 8) | channel(top.blue, 0);
}

}  // namespace

// take() releases the lock before it is taken again here, as the mutex is not recursive. The
// answer tells whether the feed still wants frames, not whether these bytes held one.
bool MiniVisFeed::send(std::vector<std::uint8_t> bytes) {
  take(bytes, monotonic_ms());
  std::lock_guard lock(mutex_);
  return !closed_ && taking_;
}

bool MiniVisFeed::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void MiniVisFeed::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

void MiniVisFeed::take(const std::vector<std::uint8_t>& bytes, double now_ms) {
  const std::size_t count = bytes.size() / FRAME_BYTES;
  if (count == 0) return;
  // The message came when its newest frame was sent: each frame is heard its own latency less
  // its age before the newest from now.
  const double newest_sent = le_double(bytes.data() + (count - 1) * FRAME_BYTES + 8);
  std::lock_guard lock(mutex_);
  if (closed_ || !taking_) return;
  for (std::size_t f = 0; f < count; ++f) {
    const std::uint8_t* at = bytes.data() + f * FRAME_BYTES;
    const double heard = le_double(at);
    const double sent = le_double(at + 8);
    if (pending_.size() >= QUEUE_LIMIT) pending_.pop_front();
    Frame& frame = pending_.emplace_back();
    // Only differences of the sender's times count, so its clock need not match ours. Frames sent
    // at 100, 110 and 120, each heard 200 ms after sending and arriving together at 5000, get
    // 5180, 5190 and 5200.
    frame.heard_at =
        now_ms + within(heard - sent, LATENCY_CAP_MS) - within(newest_sent - sent, LATENCY_CAP_MS);
    frame.seq = next_seq_++;
    const std::uint8_t* left = at + 16;
    const std::uint8_t* right = left + HISTORY;
    for (std::size_t i = 0; i < HISTORY; ++i)
      frame.mono[i] = static_cast<std::uint8_t>((left[i] + right[i]) >> 1);
  }
}

const MiniVisFeed::Frame* MiniVisFeed::at(double now_ms) {
  std::lock_guard lock(mutex_);
  if (!pending_.empty() && pending_.front().heard_at > now_ms + FUTURE_LIMIT_MS) {
    current_ = pending_.back();
    pending_.clear();
  } else {
    // Pops the due frames but copies just the last of them. With frames at 10, 20 and 30 and now
    // at 25, 10 is dropped, 20 becomes current and 30 waits.
    while (!pending_.empty() && pending_.front().heard_at <= now_ms) {
      if (pending_.size() == 1 || pending_[1].heard_at > now_ms) current_ = pending_.front();
      pending_.pop_front();
    }
  }
  // The pointer may outlive the lock because take() leaves current_ alone; the next at() or
  // clear() can change what it points to.
  return current_.seq ? &current_ : nullptr;
}

void MiniVisFeed::clear() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  // The empty frame's seq of 0 makes at() answer nullptr again; next_seq_ runs on, so numbers are
  // not reused.
  current_ = Frame{};
  taking_ = false;
}

void MiniVisFeed::taking() {
  std::lock_guard lock(mutex_);
  taking_ = true;
}

// The place and mode are required and fail when bad, while colours and `playing` fall back to
// defaults. A negative size becomes 0, which set() takes as a request to hide.
Result<MiniVisLook> mini_vis_look(const json& args) {
  MiniVisLook look;
  if (!args.is_object()) return fail("mini visualizer: the arguments are not an object");
  auto number = [&](const char* key, int& out) -> bool {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::abs(v) > 1e6) return false;
    out = static_cast<int>(std::lround(v));
    return true;
  };
  for (auto [key, out] : {std::pair{"x", &look.x}, std::pair{"y", &look.y},
                          std::pair{"width", &look.width}, std::pair{"height", &look.height}})
    if (!number(key, *out)) return fail(std::string("mini visualizer: bad ") + key);
  // Nothing larger than a screen.
  look.width = std::clamp(look.width, 0, MAX_SIDE);
  look.height = std::clamp(look.height, 0, MAX_SIDE);
  auto mode = args.find("mode");
  auto parsed = mode != args.end() && mode->is_string() ? mini_vis_mode(mode->get<std::string>())
                                                        : std::nullopt;
  if (!parsed) return fail("mini visualizer: bad mode");
  look.mode = *parsed;
  auto colors = args.find("colors");
  // Each colour falls back by itself, so a short array, a non-string entry or text GDK can't parse
  // leaves the others as the page gave them.
  for (int i = 0; i < MiniVisPicture::COLORS; ++i) {
    const json* c =
        colors != args.end() && colors->is_array() && static_cast<std::size_t>(i) < colors->size()
            ? &(*colors)[static_cast<std::size_t>(i)]
            : nullptr;
    const std::string text = c && c->is_string() ? c->get<std::string>() : default_color(i);
    if (!gdk_rgba_parse(&look.colors[static_cast<std::size_t>(i)], text.c_str()))
      gdk_rgba_parse(&look.colors[static_cast<std::size_t>(i)], default_color(i));
  }
  auto playing = args.find("playing");
  look.playing = playing != args.end() && playing->is_boolean() && playing->get<bool>();
  return look;
}

namespace {

gboolean on_tick_signal(GtkWidget*, GdkFrameClock* clock, gpointer self) {
  return static_cast<MiniVisArea*>(self)->on_tick(clock);
}

gboolean on_draw_signal(GtkWidget*, cairo_t* cr, gpointer self) {
  return static_cast<MiniVisArea*>(self)->on_draw(cr);
}

bool same_colors(const MiniVisLook& a, const MiniVisLook& b) {
  for (std::size_t i = 0; i < a.colors.size(); ++i)
    if (!gdk_rgba_equal(&a.colors[i], &b.colors[i])) return false;
  return true;
}

}  // namespace

MiniVisArea::MiniVisArea(GtkOverlay* overlay, std::string label)
    : label_(std::move(label)), feed_(std::make_shared<MiniVisFeed>()) {
  area_ = gtk_drawing_area_new();
  // Without a window of its own the area draws in the overlay's, which lets the pointer through
  // to the page.
  gtk_widget_set_has_window(area_, FALSE);
  gtk_widget_set_halign(area_, GTK_ALIGN_START);
  gtk_widget_set_valign(area_, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(area_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(on_draw_signal), this);
  gtk_overlay_add_overlay(overlay, area_);
  gtk_overlay_set_overlay_pass_through(overlay, area_, TRUE);
  std::lock_guard lock(feeds_mutex());
  feeds()[label_] = feed_;
}

MiniVisArea::~MiniVisArea() {
  {
    std::lock_guard lock(feeds_mutex());
    auto it = feeds().find(label_);
    // A newer area with the same label may have replaced the entry, which must then stay.
    if (it != feeds().end() && it->second.lock() == feed_) feeds().erase(it);
  }
  feed_->close();
  stop_ticking();
  if (surface_) cairo_surface_destroy(surface_);
}

void MiniVisArea::set(const MiniVisLook& look) {
  // Compared before look_ is overwritten. An empty place is stored without touching the margins,
  // yet the next real one differs from it in size, so it counts as moved and applies them.
  const bool moved = look.x != look_.x || look.y != look_.y || look.width != look_.width ||
                     look.height != look_.height;
  const bool recolored = !same_colors(look, look_);
  const bool remoded = look.mode != look_.mode;
  look_ = look;
  // Done before the early return, so an empty place reopens the feed as well.
  feed_->taking();
  if (look.width <= 0 || look.height <= 0) {
    stop_ticking();
    gtk_widget_hide(area_);
    return;
  }
  if (moved) {
    gtk_widget_set_margin_start(area_, std::max(0, look.x));
    gtk_widget_set_margin_top(area_, std::max(0, look.y));
    gtk_widget_set_size_request(area_, look.width, look.height);
  }
  if (recolored) surface_stale_ = true;
  // Otherwise on_tick() could skip samples drawn already and leave the old mode's picture until
  // new ones came.
  if (remoded) drawn_fresh_ = false;
  gtk_widget_show(area_);
  if (look.mode == MiniVisMode::Off) {
    // A still picture: drawn once, with no frame clock.
    stop_ticking();
    if (picture_.draw({}, look.mode, 0)) surface_stale_ = true;
    gtk_widget_queue_draw(area_);
    return;
  }
  if (recolored || moved) gtk_widget_queue_draw(area_);
  ensure_ticking();
}

void MiniVisArea::reset() {
  stop_ticking();
  gtk_widget_hide(area_);
  look_.width = look_.height = 0;
  feed_->clear();
}

void MiniVisArea::ensure_ticking() {
  if (tick_) return;
  // The first tick then draws with a dt of 0, so the time spent idle doesn't drop the bars.
  last_us_ = -1;
  drawn_fresh_ = false;
  tick_ = gtk_widget_add_tick_callback(area_, on_tick_signal, this, nullptr);
}

void MiniVisArea::stop_ticking() {
  if (!tick_) return;
  gtk_widget_remove_tick_callback(area_, tick_);
  tick_ = 0;
}

gboolean MiniVisArea::on_tick(GdkFrameClock* clock) {
  const std::int64_t t = gdk_frame_clock_get_frame_time(clock);
  double dt = 0;
  if (last_us_ >= 0) {
    // No faster than the frames come, on screens of high refresh rates too.
    if (t - last_us_ < MIN_FRAME_US) return G_SOURCE_CONTINUE;
    // Capped so that a stall can't empty tall bars in one step: 0.1 s at 60 rows a second is 6
    // rows.
    dt = std::min(0.1, std::max(0.0, static_cast<double>(t - last_us_) / 1e6));
  }
  const double now = monotonic_ms();
  const MiniVisFeed::Frame* f = feed_->at(now);
  const bool fresh = f && look_.playing && now - f->heard_at < FRESH_MS;
  // Sound whose samples were drawn already waits for new ones (its time runs on in last_us_).
  if (fresh && drawn_fresh_ && f->mono == drawn_mono_) return G_SOURCE_CONTINUE;
  drawn_fresh_ = fresh;
  if (fresh) drawn_mono_ = f->mono;
  last_us_ = t;
  const bool changed = picture_.draw(
      fresh ? std::span<const std::uint8_t>(f->mono) : std::span<const std::uint8_t>(), look_.mode,
      dt);
  if (changed) {
    surface_stale_ = true;
    gtk_widget_queue_draw(area_);
  }
  // A peak holding before it falls changes nothing for a while: wait for it.
  const bool falling = look_.mode == MiniVisMode::Spectrum && !picture_.resting();
  if (changed || fresh || falling || look_.playing) return G_SOURCE_CONTINUE;
  // Still, and nothing plays: the frame clock may rest until the page tells of a change.
  tick_ = 0;
  // GTK drops the callback on this value, so tick_ has to be 0 by now; left set, it would make
  // ensure_ticking() return early and the area would stay still.
  return G_SOURCE_REMOVE;
}

gboolean MiniVisArea::on_draw(cairo_t* cr) {
  constexpr int W = MiniVisPicture::WIDTH, H = MiniVisPicture::HEIGHT;
  if (!surface_) surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
  if (surface_stale_) {
    const auto& c = look_.colors;
    const std::uint32_t base = over(c[0], 0);
    const std::uint32_t dot = over(c[1], base);
    // Cairo needs this flush before its pixels are written directly, and the mark_dirty call
    // afterwards.
    cairo_surface_flush(surface_);
    unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const auto& px = picture_.pixels();
    for (int y = 0; y < H; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      for (int x = 0; x < W; ++x) {
        const std::uint8_t i = px[static_cast<std::size_t>(y * W + x)];
        // The same odd-column, odd-row dots as in the background, so a translucent bar or trace
        // lets them show through.
        const std::uint32_t under = (x & 1) && (y & 1) ? dot : base;
        row[x] = i == 0 ? base : i == 1 ? dot : over(c[i], under);
      }
    }
    cairo_surface_mark_dirty(surface_);
    surface_stale_ = false;
  }
  const int width = gtk_widget_get_allocated_width(area_);
  const int height = gtk_widget_get_allocated_height(area_);
  cairo_scale(cr, static_cast<double>(width) / W, static_cast<double>(height) / H);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  return TRUE;
}

std::shared_ptr<ByteChannel> mini_vis_feed(std::string_view label) {
  std::lock_guard lock(feeds_mutex());
  auto it = feeds().find(label);
  return it == feeds().end() ? nullptr : it->second.lock();
}

}  // namespace vd::shell
