/*
 * FakeWindowSystem keeps the open windows in a map by label, hands out shared FakeWindow objects
 * and records the build requests for tests to inspect. A window borrows the system's mutex, and
 * its queries and commands go through get() and act(), which lock, refuse a closed window and give
 * the errors asked for in `failing`. close() has its own path because listeners must be called
 * with the lock released. The system must outlive its windows, which refer back to it.
 */
#pragma once
// A window system for tests: windows are rectangles in logical pixels with a scale factor;
// queries answer physical pixels as the real shell does. Posted tasks wait for drain().
// Any thread; one lock guards everything.

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/windowing.h"

namespace vd::test {

// Declared early for the pointer in FakeWindow. close() needs the full type, so it is defined at
// the end of the file.
class FakeWindowSystem;

class FakeWindow final : public shell::AppWindow {
public:
  // `mutex` is the owning system's lock and is kept by reference.
  FakeWindow(std::mutex& mutex, std::string label) : mutex_(mutex), label_(std::move(label)) {}

  // Needs no lock: the label never changes after construction.
  const std::string& label() const override { return label_; }

  Result<double> scale_factor() override {
    return get<double>("scale", [&] { return scale; });
  }
  Result<shell::PhysicalPoint> outer_position() override {
    return get<shell::PhysicalPoint>("position", [&] {
      // Logical times scale: x = 100 at a scale of 1.5 answers 150.
      return shell::PhysicalPoint{x * scale, y * scale};
    });
  }
  Result<shell::PhysicalSize> inner_size() override {
    return get<shell::PhysicalSize>("size", [&] {
      return shell::PhysicalSize{w * scale, h * scale};
    });
  }
  // Same value and same failure name as inner_size(): these windows have no frame, and "size" in
  // `failing` makes both queries fail.
  Result<shell::PhysicalSize> outer_size() override {
    return get<shell::PhysicalSize>("size", [&] {
      return shell::PhysicalSize{w * scale, h * scale};
    });
  }
  Result<bool> is_visible() override {
    return get<bool>("visible", [&] { return visible; });
  }
  Result<bool> is_minimized() override {
    return get<bool>("minimized", [&] { return minimized; });
  }
  Result<bool> is_resizable() override {
    return get<bool>("resizable", [&] { return resizable; });
  }

  Status show() override {
    return act("show", [&] { visible = true; });
  }
  Status hide() override {
    return act("hide", [&] { visible = false; });
  }
  // The flags are independent: minimizing leaves `visible` as it is, and show() does not restore a
  // minimized window.
  Status minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  Status unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  Status focus() override {
    return act("focus", [&] { ++focus_count; });
  }
  Status close() override;
  Status set_size(double nw, double nh) override {
    // Only the height has a floor: asking for 50 with least_h at 80 gives 80. min_size is merely
    // recorded and does not limit the result.
    return act("set_size", [&] { w = nw, h = std::max(nh, least_h); });
  }
  Status set_min_size(std::optional<std::pair<double, double>> size) override {
    return act("set_min_size", [&] { min_size = size; });
  }
  Status set_resizable(bool on) override {
    return act("set_resizable", [&] { resizable = on; });
  }
  Status set_position(double nx, double ny) override {
    return act("set_position", [&] { x = nx, y = ny; });
  }
  Status listen(shell::WindowListener listener) override {
    return act("listen", [&] { listeners.push_back(std::move(listener)); });
  }

  // Read and set under the system's lock (or while no other thread runs).
  double x = 0, y = 0, w = 0, h = 0, scale = 1;
  double least_h = 0;  // the least height a size change gives, as with content that cannot shrink
  bool visible = true, minimized = false, resizable = true, closed = false;
  std::optional<std::pair<double, double>> min_size;
  int focus_count = 0;
  // Matched against the names passed to get() and act(), such as "position" or "set_size", and
  // against "close".
  std::set<std::string> failing;  // operation names that fail
  std::vector<shell::WindowListener> listeners;
  // Not owned. add() and build() set it, and close() follows it, so a window made in another way
  // needs it set first.
  FakeWindowSystem* system = nullptr;

private:
  // The closed check comes before `failing`, so a closed window answers "window not found"
  // whatever else is set. `body` runs under a lock that is not recursive, so it must not call
  // another operation of the window or system.
  template <class T, class F>
  Result<T> get(const char* op, const F& body) {
    std::lock_guard lock(mutex_);
    if (closed) return fail("window not found");
    if (failing.count(op)) return fail(std::string(op) + " failed");
    return body();
  }
  template <class F>
  Status act(const char* op, const F& body) {
    std::lock_guard lock(mutex_);
    if (closed) return fail("window not found");
    if (failing.count(op)) return fail(std::string(op) + " failed");
    body();
    return {};
  }

  std::mutex& mutex_;
  const std::string label_;
};

class FakeWindowSystem final : public shell::WindowSystem {
public:
  // A window already open, at a rectangle in logical pixels.
  std::shared_ptr<FakeWindow> add(const std::string& label, double x, double y, double w,
                                  double h) {
    std::lock_guard lock(mutex);
    auto window = std::make_shared<FakeWindow>(mutex, label);
    window->x = x, window->y = y, window->w = w, window->h = h;
    window->system = this;
    // An existing window with this label is replaced without being closed, whereas build() refuses
    // a duplicate.
    windows[label] = window;
    return window;
  }
  std::shared_ptr<FakeWindow> window(const std::string& label) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  shell::WindowHandle find(const std::string& label) override { return window(label); }
  Result<shell::WindowHandle> build(const shell::WindowSpec& spec) override {
    // Sleeps before taking the lock, so other threads can use the system meanwhile, for instance
    // to start a second build of the same label.
    if (build_delay.count()) std::this_thread::sleep_for(build_delay);
    std::lock_guard lock(mutex);
    // Recorded before the checks, so failed attempts are in `built` too.
    built.push_back(spec);
    if (fail_build) return fail("build failed");
    if (windows.count(spec.label)) return fail("a window with the label " + spec.label + " exists");
    auto window = std::make_shared<FakeWindow>(mutex, spec.label);
    // A spec without a position lands at a recognisable place, (7, 9).
    auto at = spec.position.value_or(DEFAULT_PLACE);
    window->x = at.first, window->y = at.second;
    window->w = spec.width, window->h = spec.height;
    window->resizable = spec.resizable;
    if (spec.min_size) window->min_size = *spec.min_size;
    window->system = this;
    windows[spec.label] = window;
    return shell::WindowHandle(window);
  }
  Result<std::optional<shell::Monitor>> primary_monitor() override {
    std::lock_guard lock(mutex);
    if (fail_monitors) return fail("monitor query failed");
    return primary;
  }
  Result<std::vector<shell::Monitor>> monitors() override {
    std::lock_guard lock(mutex);
    if (fail_monitors) return fail("monitor query failed");
    return all_monitors;
  }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  }
  // Runs the posted tasks in order; returns how many ran.
  std::size_t drain() {
    std::size_t n = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (posted.empty()) return n;
        task = std::move(posted.front());
        posted.pop_front();
      }
      task();
      ++n;
    }
  }
  // One monitor that is primary too.
  void set_monitor(shell::Monitor m) {
    std::lock_guard lock(mutex);
    primary = m;
    all_monitors = {m};
  }

  static constexpr std::pair<int, int> DEFAULT_PLACE{7, 9};

  std::mutex mutex;
  // Open windows only. Tests may still hold a closed one and read its fields.
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<shell::WindowSpec> built;
  std::optional<shell::Monitor> primary;
  std::vector<shell::Monitor> all_monitors;
  bool fail_monitors = false;
  bool fail_build = false;
  std::chrono::milliseconds build_delay{0};
  std::deque<std::function<void()>> posted;
};

inline Status FakeWindow::close() {
  std::vector<shell::WindowListener> to_call;
  {
    std::lock_guard lock(mutex_);
    if (closed) return fail("window not found");
    if (failing.count("close")) return fail("close failed");
    closed = true;
    // Drops the map's share of the window. The handle used for the call has to keep it alive,
    // since `listeners` is read next.
    system->windows.erase(label_);
    to_call = listeners;
  }
  // Runs on a copy and without the lock, so a listener can call find() or other operations without
  // a deadlock. By then find() no longer returns this window, and its own operations fail.
  for (auto& l : to_call) l(shell::WindowEvent::Destroyed);
  return {};
}

}  // namespace vd::test
