#pragma once
// The desktop host: GTK 3 windows, each with one WebKitGTK web view of the embedded front-end,
// sharing one web context. Everything here runs on the main (GTK) thread unless a method says
// otherwise; App's methods may be called from any thread as app.h states.

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/call.h"
#include "shell/app.h"
#include "shell/scheme.h"
#include "shell/windowing.h"
#include "util/result.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace vd::shell {

class PageChannel;
class WorkerPool;
class Window;

// Takes a command that is not one of the shell's own; false when no command has that name.
using CommandHandler = std::function<bool(commands::Call)>;
// Main thread, for every window event of every window.
using WindowEventHook = std::function<void(const std::string& label, WindowEvent event)>;

struct HostOptions {
  bool automation = false;
  std::string website_data_dir;  // persistent page storage; empty keeps it in memory
  CommandHandler command_handler;
  WindowEventHook window_event;
  SchemeHandlers schemes;
  std::size_t pool_min_threads = 8;
  std::size_t pool_max_threads = 64;
};

// Main thread, before anything else touches GTK: forces the X11 backend and starts GTK.
Status init_toolkit(int* argc, char*** argv);

// Calls `handler` on the main loop when the process gets SIGTERM or SIGINT (a logout, `kill`,
// Ctrl+C), instead of the default of dying at once. Main thread, after init_toolkit.
void on_termination_signal(std::function<void()> handler);

class Host final : public App {
public:
  explicit Host(HostOptions options);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Main thread. Fails when a window with the label exists.
  Status open_window(const WindowSpec& spec);
  bool has_window(const std::string& label) const;
  // Main thread: runs the GTK main loop until quit().
  void run();

  // Main thread: replace a hook; takes effect for the next call or event.
  void set_command_handler(CommandHandler handler) {
    options_.command_handler = std::move(handler);
  }
  void set_window_event_hook(WindowEventHook hook) { options_.window_event = std::move(hook); }
  SchemeHandlers& schemes() { return options_.schemes; }

  // App
  void emit(std::string_view event, const ojson& payload) override;
  void emit_to(std::string_view window, std::string_view event, const ojson& payload) override;
  void post_to_main(std::function<void()> task) override;
  void run_on_main_and_wait(std::function<void()> task) override;
  void spawn(std::function<void()> task) override;
  std::shared_ptr<ByteChannel> channel(std::string_view window, std::uint64_t id) override;
  void release_channel(std::string_view window,
                       const std::shared_ptr<ByteChannel>& channel) override;
  void quit() override;
  bool shown(std::string_view window) const override;
  WindowSystem* window_system() override { return window_system_.get(); }

  // Internal, for the window code (main thread).
  WebKitWebContext* context() const { return context_; }
  const HostOptions& options() const { return options_; }
  void window_event(const std::string& label, WindowEvent event);
  void window_gone(const std::string& label);
  // The window was shown (mapped and not minimized) or hidden: its byte channels pause, and its
  // events wait, the latest of each kind, until it is shown again.
  void window_shown(const std::string& label, bool shown);
  void page_reset(const std::string& label);
  Window* find_window(const std::string& label) const;
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

private:
  void drain_main_queue();
  void register_schemes();
  bool hidden(const std::string& label) const;
  // Any thread: the event to every window, or to `only`.
  void deliver(std::optional<std::string> only, std::string_view event, const ojson& payload);
  // Caller holds channels_mutex_.
  bool hidden_locked(std::string_view label) const;

  HostOptions options_;
  const std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<WorkerPool> pool_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::unique_ptr<WindowSystem> window_system_;
  // Main thread: by window label, the latest script of each event a hidden window missed.
  std::map<std::string, std::map<std::string, std::string, std::less<>>> held_events_;

  std::mutex queue_mutex_;
  std::vector<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  mutable std::mutex channels_mutex_;
  std::vector<std::string> live_labels_;
  std::vector<std::string> hidden_labels_;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<PageChannel>> channels_;
};

}  // namespace vd::shell
