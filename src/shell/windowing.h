#pragma once
// The window system as the window areas use it: build windows by label, ask and change their
// geometry and state, and read the monitors. Sizes and positions handed in are logical pixels;
// the queries answer physical pixels with the window's scale factor beside them.
//
// Any thread may call any method: the GTK implementation delivers each call to the main thread
// and waits for it (directly when already there), so never call one while holding a lock the
// main thread may take. A window handle names its window by label; once that window is gone
// every call on the handle fails.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace vd::shell {

enum class WindowEvent { FocusGained, FocusLost, CloseRequested, Destroyed };

struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // relative to the app origin, fragment included
  std::string title;
  int width = 550;  // inner size, logical pixels
  int height = 232;
  std::optional<std::pair<int, int>> min_size;
  std::optional<std::pair<int, int>> position;  // outer top-left, logical pixels
  bool decorated = false;
  bool resizable = true;
  bool maximizable = true;
};

struct PhysicalPoint {
  double x = 0, y = 0;
};
struct PhysicalSize {
  double w = 0, h = 0;
};

// A monitor's work area (without panels and other reserved bands), physical pixels.
struct Monitor {
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 1;
};

using WindowListener = std::function<void(WindowEvent)>;

class AppWindow {
public:
  virtual ~AppWindow() = default;

  virtual const std::string& label() const = 0;

  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalPoint> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_resizable() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status close() = 0;
  virtual Status set_size(double w, double h) = 0;
  virtual Status set_min_size(std::optional<std::pair<double, double>> size) = 0;
  virtual Status set_resizable(bool on) = 0;
  virtual Status set_position(double x, double y) = 0;
  // The listener runs on the main thread for each event of this window, Destroyed last.
  virtual Status listen(WindowListener listener) = 0;
};

using WindowHandle = std::shared_ptr<AppWindow>;

class WindowSystem {
public:
  virtual ~WindowSystem() = default;

  // The open window with the label, or nullptr.
  virtual WindowHandle find(const std::string& label) = 0;
  // Builds and shows a window; fails when one with the label exists.
  virtual Result<WindowHandle> build(const WindowSpec& spec) = 0;
  // The primary monitor; none when the platform names none.
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Runs the task on the event-loop thread later, in order of posting; never waits.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace vd::shell
