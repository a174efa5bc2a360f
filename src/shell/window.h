#pragma once
// One top-level window with its web view and user-content manager (internal to the shell).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/host.h"
#include "shell/mini_vis.h"

namespace vd::shell {

class Window {
public:
  // Main thread. The window destroys itself with its GtkWindow and tells the host.
  Window(Host& host, const WindowSpec& spec);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  Host& host() const { return host_; }
  bool maximizable() const { return maximizable_; }

  // Main thread: runs a script in the bridge's world of the top frame; `done` (optional) runs
  // when the page has finished it, also on failure.
  void evaluate(const std::string& script, std::function<void()> done = nullptr);
  void show();
  // Main thread: runs `script` in the page's own world, freeing its text as soon as WebKit holds
  // a copy; `done(ran)` runs when the page has finished it or failed to.
  void run_in_page(std::string script, std::function<void(bool)> done);
  // Main thread: hands a message of byte channel `channel` to the page's own world (see
  // BYTES_BODY); `done` runs when the page has taken it, also on failure.
  void send_bytes(std::uint64_t channel, const std::vector<std::uint8_t>& bytes,
                  std::function<void()> done);
  // Which document the window shows: changes with every load, and is never reused, also by
  // other windows. Main thread.
  std::uint64_t page() const { return page_; }
  void new_page();
  // Main thread: loads the window's page again after its web process ended, a bounded number
  // of times a minute.
  void reload_ended_page();

  // The place a hidden window comes back to: GTK forgets it across hide and show.
  std::optional<std::pair<int, int>>& kept_position() { return kept_position_; }
  // Main thread: the native mini visualizer over the page, made on first use.
  MiniVisArea& mini_vis();

  void add_listener(WindowListener listener) { listeners_.push_back(std::move(listener)); }
  void notify(WindowEvent event);

  // Signal bodies.
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_destroy();

private:
  Host& host_;
  const std::string label_;
  const bool maximizable_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<MiniVisArea> mini_vis_;
  std::optional<std::pair<int, int>> kept_position_;
  std::vector<WindowListener> listeners_;
  std::uint64_t page_ = 0;
  std::string address_;
  std::vector<gint64> reloads_;  // when the page was last loaded again, monotonic us
};

// The window system over the host's windows (shell/gtk_windows.cpp).
std::unique_ptr<WindowSystem> make_gtk_window_system(Host& host);

// The shell's own commands ("shell:minimize", ...), answered on the main thread.
void run_shell_command(Window& window, const std::string& name, const json& args,
                       std::function<void(commands::Reply)> respond);

}  // namespace vd::shell
