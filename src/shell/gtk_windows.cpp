// The window system over GTK 3 windows. Each call runs on the main thread; a handle finds its
// window by label at every call, so a closed window fails cleanly.

#include <gtk/gtk.h>

#include <optional>

#include "shell/window.h"

namespace vd::shell {

namespace {

constexpr const char* GONE_TEXT = "window not found";

template <class T, class F>
Result<T> on_main(Host& host, const F& body) {
  std::optional<Result<T>> out;
  host.run_on_main_and_wait([&] { out.emplace(body()); });
  if (!out) return fail("the main loop did not answer");
  return std::move(*out);
}

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : GdkWindowState(0);
}

int round_px(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

class GtkAppWindow final : public AppWindow {
public:
  GtkAppWindow(Host& host, std::string label) : host_(host), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  Result<double> scale_factor() override {
    return with<double>([](Window& w) -> Result<double> {
      return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window())));
    });
  }
  Result<PhysicalPoint> outer_position() override {
    return with<PhysicalPoint>([](Window& w) -> Result<PhysicalPoint> {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
      int x = 0, y = 0;
      if (w.kept_position())
        std::tie(x, y) = *w.kept_position();
      else
        gtk_window_get_position(w.gtk_window(), &x, &y);
      return PhysicalPoint{double(x) * scale, double(y) * scale};
    });
  }
  Result<PhysicalSize> inner_size() override {
    return with<PhysicalSize>([](Window& w) -> Result<PhysicalSize> {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
      int width = 0, height = 0;
      gtk_window_get_size(w.gtk_window(), &width, &height);
      return PhysicalSize{double(width) * scale, double(height) * scale};
    });
  }
  Result<PhysicalSize> outer_size() override {
    return with<PhysicalSize>([](Window& w) -> Result<PhysicalSize> {
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.gtk_window()));
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
      if (g && gtk_widget_get_visible(GTK_WIDGET(w.gtk_window()))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(g, &frame);
        return PhysicalSize{double(frame.width) * scale, double(frame.height) * scale};
      }
      int width = 0, height = 0;
      gtk_window_get_size(w.gtk_window(), &width, &height);
      return PhysicalSize{double(width) * scale, double(height) * scale};
    });
  }
  Result<bool> is_visible() override {
    return with<bool>([](Window& w) -> Result<bool> {
      return gtk_widget_get_visible(GTK_WIDGET(w.gtk_window()));
    });
  }
  Result<bool> is_minimized() override {
    return with<bool>([](Window& w) -> Result<bool> {
      return (state_of(w.gtk_window()) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }
  Result<bool> is_resizable() override {
    return with<bool>(
        [](Window& w) -> Result<bool> { return gtk_window_get_resizable(w.gtk_window()) != 0; });
  }

  Status show() override {
    return act([](Window& w) {
      if (auto kept = std::exchange(w.kept_position(), std::nullopt))
        gtk_window_move(w.gtk_window(), kept->first, kept->second);
      gtk_widget_show(GTK_WIDGET(w.gtk_window()));
    });
  }
  Status hide() override {
    return act([](Window& w) {
      if (!gtk_widget_get_visible(GTK_WIDGET(w.gtk_window()))) return;
      int x = 0, y = 0;
      gtk_window_get_position(w.gtk_window(), &x, &y);
      w.kept_position() = std::pair{x, y};
      gtk_widget_hide(GTK_WIDGET(w.gtk_window()));
    });
  }
  Status minimize() override {
    return act([](Window& w) { gtk_window_iconify(w.gtk_window()); });
  }
  Status unminimize() override {
    return act([](Window& w) { gtk_window_deiconify(w.gtk_window()); });
  }
  Status focus() override {
    return act([](Window& w) { gtk_window_present(w.gtk_window()); });
  }
  Status close() override {
    return act([](Window& w) { gtk_window_close(w.gtk_window()); });
  }
  Status set_size(double width, double height) override {
    return act([width, height](Window& w) {
      int wi = round_px(width), hi = round_px(height);
      // A window that is not resizable takes the size it requests.
      if (gtk_window_get_resizable(w.gtk_window()))
        gtk_widget_set_size_request(GTK_WIDGET(w.gtk_window()), -1, -1);
      else
        gtk_widget_set_size_request(GTK_WIDGET(w.gtk_window()), wi, hi);
      gtk_window_resize(w.gtk_window(), wi, hi);
    });
  }
  Status set_min_size(std::optional<std::pair<double, double>> size) override {
    return act([size](Window& w) {
      if (!size) {
        gtk_window_set_geometry_hints(w.gtk_window(), nullptr, nullptr, GdkWindowHints(0));
        return;
      }
      GdkGeometry hints{};
      hints.min_width = round_px(size->first);
      hints.min_height = round_px(size->second);
      gtk_window_set_geometry_hints(w.gtk_window(), nullptr, &hints, GDK_HINT_MIN_SIZE);
    });
  }
  Status set_resizable(bool on) override {
    return act([on](Window& w) { gtk_window_set_resizable(w.gtk_window(), on); });
  }
  Status set_position(double x, double y) override {
    return act([x, y](Window& w) {
      std::pair<int, int> at{round_px(x), round_px(y)};
      if (w.kept_position())
        w.kept_position() = at;
      else
        gtk_window_move(w.gtk_window(), at.first, at.second);
    });
  }
  Status listen(WindowListener listener) override {
    return act([&listener](Window& w) { w.add_listener(std::move(listener)); });
  }

private:
  template <class T, class F>
  Result<T> with(const F& body) {
    return on_main<T>(host_, [&]() -> Result<T> {
      Window* w = host_.find_window(label_);
      if (!w) return fail(GONE_TEXT);
      return body(*w);
    });
  }
  template <class F>
  Status act(const F& body) {
    auto r = with<bool>([&](Window& w) -> Result<bool> {
      body(w);
      return true;
    });
    if (!r) return fail(r.error());
    return {};
  }

  Host& host_;
  const std::string label_;
};

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  double scale = gdk_monitor_get_scale_factor(m);
  return Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale, scale};
}

class GtkWindowSystem final : public WindowSystem {
public:
  explicit GtkWindowSystem(Host& host) : host_(host) {}

  WindowHandle find(const std::string& label) override {
    bool open = false;
    host_.run_on_main_and_wait([&] { open = host_.find_window(label) != nullptr; });
    return open ? std::make_shared<GtkAppWindow>(host_, label) : nullptr;
  }
  Result<WindowHandle> build(const WindowSpec& spec) override {
    return on_main<WindowHandle>(host_, [&]() -> Result<WindowHandle> {
      if (auto st = host_.open_window(spec); !st) return fail(st.error());
      return WindowHandle(std::make_shared<GtkAppWindow>(host_, spec.label));
    });
  }
  Result<std::optional<Monitor>> primary_monitor() override {
    return on_main<std::optional<Monitor>>(host_, []() -> Result<std::optional<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return fail("no display");
      GdkMonitor* m = gdk_display_get_primary_monitor(display);
      if (!m) return std::optional<Monitor>();
      return std::optional<Monitor>(monitor_of(m));
    });
  }
  Result<std::vector<Monitor>> monitors() override {
    return on_main<std::vector<Monitor>>(host_, []() -> Result<std::vector<Monitor>> {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return fail("no display");
      std::vector<Monitor> out;
      int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
      return out;
    });
  }
  void post(std::function<void()> task) override { host_.post_to_main(std::move(task)); }

private:
  Host& host_;
};

}  // namespace

std::unique_ptr<WindowSystem> make_gtk_window_system(Host& host) {
  return std::make_unique<GtkWindowSystem>(host);
}

}  // namespace vd::shell
